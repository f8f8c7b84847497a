// BinarizeLocal: the output bitmap's form and the decision of every pixel
// against the reference.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "support/reference.h"
#include "support/test_bitmaps.h"
#include "threshold/threshold.h"

namespace {

// Works out the expected bits with ReferenceBinarize from the same source and settings, then
// compares them bit by bit. The ASSERT macros leave only this helper on a failure, so a caller
// that loops goes on to its next case.
void ExpectMatchesReference(FIBITMAP* source, FIBITMAP* output, int32_t region_size,
                            double sensitivity, int32_t lower_bound, int32_t upper_bound) {
  ASSERT_NE(output, nullptr);
  uint32_t width = FreeImage_GetWidth(source), height = FreeImage_GetHeight(source);
  // One entry per pixel with no gaps between scanlines, hence the index y * width + x, while the
  // output's scanlines are padded to its pitch.
  std::vector<bool> white =
      ReferenceBinarize(source, region_size, sensitivity, lower_bound, upper_bound);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      ASSERT_EQ(OutputBitIsWhite(output, x, y), white[size_t{y} * width + x])
          << width << "x" << height << " at " << x << "," << y << " region " << region_size
          << " sensitivity " << sensitivity << " bounds " << lower_bound << ".." << upper_bound;
    }
    // The bits after the last pixel keep what the allocation gave them: zero.
    for (uint32_t x = width; x < FreeImage_GetPitch(output) * 8; ++x) {
      // FreeImage pads scanlines to 4 bytes, so a width of 33 gives a pitch of 8 and bits 33 to 63
      // are checked here.
      ASSERT_FALSE(OutputBitIsWhite(output, x, y)) << "padding bit " << x;
    }
  }
}

TEST(BinarizeLocal, OutputHasSizeResolutionAndBlackWhitePalette) {
  BitmapHandle source = MakeGreyBitmap(11, 3, std::vector<uint8_t>(33, 128));
  // The two resolutions differ, about 300 and 150 dots per inch, so that swapping the axes would
  // show.
  FreeImage_SetDotsPerMeterX(source.get(), 11811);
  FreeImage_SetDotsPerMeterY(source.get(), 5906);
  BitmapHandle output(BinarizeLocal(source.get(), 3, 0.0, 0, 255));
  ASSERT_TRUE(output);
  EXPECT_EQ(FreeImage_GetBPP(output.get()), 1u);
  EXPECT_EQ(FreeImage_GetWidth(output.get()), 11u);
  EXPECT_EQ(FreeImage_GetHeight(output.get()), 3u);
  EXPECT_EQ(FreeImage_GetDotsPerMeterX(output.get()), 11811u);
  EXPECT_EQ(FreeImage_GetDotsPerMeterY(output.get()), 5906u);
  const RGBQUAD* palette = FreeImage_GetPalette(output.get());
  // The bytes are added as ints and cannot cancel out, so a sum of 0 means that all three are 0.
  EXPECT_EQ(palette[0].rgbRed + palette[0].rgbGreen + palette[0].rgbBlue, 0);
  EXPECT_EQ(palette[1].rgbRed, 255);
  EXPECT_EQ(palette[1].rgbGreen, 255);
  EXPECT_EQ(palette[1].rgbBlue, 255);
  // A window of one value: T is that value, and the pixel equal to it is white.
  for (uint32_t x = 0; x < 11; ++x) EXPECT_TRUE(OutputBitIsWhite(output.get(), x, 1));
}

TEST(BinarizeLocal, ScanlineOrderIsKeptNotFlipped) {
  // Scanline 0 dark, scanline 1 bright; with region 1 each pixel compares
  // against the pixel up and to the left in memory order.
  BitmapHandle source = MakeGreyBitmap(2, 2, {10, 10, 200, 200});
  BitmapHandle output(BinarizeLocal(source.get(), 1, 0.0, 0, 255));
  ASSERT_TRUE(output);
  EXPECT_TRUE(OutputBitIsWhite(output.get(), 0, 0));  // 10 against 10
  EXPECT_TRUE(OutputBitIsWhite(output.get(), 0, 1));  // 200 against 10
  // The first picture comes out white on both scanlines, so it could not reveal a flip. This one
  // is white on scanline 0, where 200 meets itself at the clamped edge, and black on scanline 1.
  BitmapHandle inverse = MakeGreyBitmap(2, 2, {200, 200, 10, 10});
  output.reset(BinarizeLocal(inverse.get(), 1, 0.0, 0, 255));
  EXPECT_FALSE(OutputBitIsWhite(output.get(), 1, 1));  // 10 against 200
}

TEST(BinarizeLocal, EveryPixelFollowsTheRulesOnRandomImages) {
  struct Parameters {
    int32_t region_size;
    double sensitivity;
    int32_t lower_bound, upper_bound;
  };
  // Includes regions of zero, below zero and far larger than the pictures, as well as crossed
  // bounds. With a lower bound of 256 every 8-bit pixel lies below it. An infinite sensitivity
  // times the zero deviation of a one-value window gives NaN.
  const Parameters parameters[] = {
      {3, 0.0, 0, 255},
      {1, 0.5, 0, 255},
      {2, -0.2, 30, 220},
      {4, 0.2, 0, 255},
      {15, -0.5, 0, 255},
      {7, 1.5, 100, 100},
      {5, 0.0, 200, 50},
      {0, 0.3, 20, 240},
      {-7, 0.3, 0, 255},
      {9, 3e9, 0, 255},
      {9, -3e9, 0, 255},
      {3, 0.1, 256, 255},
      {3, 0.1, 0, -1},
      {40, 0.25, -5, 300},
      {1 << 23, 0.1, 0, 255},
      {INT32_MAX, -0.1, 0, 255},
      {6, std::numeric_limits<double>::infinity(), 0, 255},
      {6, std::numeric_limits<double>::quiet_NaN(), 0, 255},
  };
  std::mt19937 random(555);
  // Widths on both sides of whole output bytes, and 33, which needs a second 4-byte word.
  for (uint32_t width : {1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 33u}) {
    for (uint32_t height : {1u, 2u, 5u}) {
      // Pictures of height 2 use the few levels, the others uniform noise. The source's padding is
      // random too, so reading it as pixels would tend to show as a mismatch.
      BitmapHandle source =
          MakeGreyBitmap(width, height, RandomPixels(size_t{width} * height, random, height == 2),
                         static_cast<uint8_t>(random()));
      for (const Parameters& p : parameters) {
        BitmapHandle output(BinarizeLocal(source.get(), p.region_size, p.sensitivity, p.lower_bound,
                                          p.upper_bound));
        ExpectMatchesReference(source.get(), output.get(), p.region_size, p.sensitivity,
                               p.lower_bound, p.upper_bound);
      }
    }
  }
}

}  // namespace
