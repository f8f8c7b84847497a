// Small in-memory bitmaps for tests, each held so that it is always released.
#ifndef DORVIK_TESTS_SUPPORT_TEST_BITMAPS_H_
#define DORVIK_TESTS_SUPPORT_TEST_BITMAPS_H_

#include <FreeImage.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

struct UnloadBitmap {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using BitmapHandle = std::unique_ptr<FIBITMAP, UnloadBitmap>;

// An 8-bit grey bitmap whose scanline y holds values[y * width .. y * width +
// width - 1]. The alignment bytes after each scanline are set to `padding`, so
// that a test can show they are never read.
inline BitmapHandle MakeGreyBitmap(uint32_t width, uint32_t height,
                                   const std::vector<uint8_t>& values, uint8_t padding = 0xA5) {
  BitmapHandle bitmap(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8));
  RGBQUAD* palette = FreeImage_GetPalette(bitmap.get());
  for (int i = 0; i < 256; ++i) {
    palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
  }
  uint32_t pitch = FreeImage_GetPitch(bitmap.get());
  BYTE* bits = FreeImage_GetBits(bitmap.get());
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < pitch; ++x) {
      bits[size_t{y} * pitch + x] = x < width ? values[size_t{y} * width + x] : padding;
    }
  }
  return bitmap;
}

// Uniformly random pixels, or pixels from a few levels so that windows of
// equal values (zero variance) and exact thresholds occur often.
inline std::vector<uint8_t> RandomPixels(size_t count, std::mt19937& random, bool few_levels) {
  std::vector<uint8_t> values(count);
  for (uint8_t& value : values) {
    value = few_levels ? static_cast<uint8_t>(85 * (random() % 4)) : static_cast<uint8_t>(random());
  }
  return values;
}

// A bitmap of uniformly random pixels, the same for the same seed.
inline BitmapHandle RandomGreyBitmap(uint32_t width, uint32_t height, unsigned seed) {
  std::mt19937 random(seed);
  return MakeGreyBitmap(width, height, RandomPixels(size_t{width} * height, random, false));
}

#endif  // DORVIK_TESTS_SUPPORT_TEST_BITMAPS_H_
