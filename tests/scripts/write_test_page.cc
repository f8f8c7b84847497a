// Writes a small generated 8-bit grey page for the batch recipe tests: uneven
// lighting, dark strokes and noise, from a seed, in the format its name's
// extension gives. With PAGES, a multi-page TIFF of that many such pages, page
// k one pixel wider than page k - 1 and from seed SEED + k, so that a result
// that mixes up or drops pages shows. With rgb, the same page in 24-bit RGB,
// its three channels equal, so that its grey is the page itself.
// Usage: write_test_page PATH WIDTH HEIGHT SEED DOTS_PER_METER [PAGES | rgb]
#include <FreeImage.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "support/test_bitmaps.h"

namespace {

BitmapHandle MakePage(uint32_t width, uint32_t height, unsigned seed, unsigned dots_per_meter) {
  std::mt19937 random(seed);
  std::vector<uint8_t> values(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      int paper = 120 + static_cast<int>(100 * x / width) + static_cast<int>(random() % 24);
      bool stroke = (y / 3) % 4 == 1 && (x + y) % 9 < 5;
      values[size_t{y} * width + x] = static_cast<uint8_t>(stroke ? paper / 3 : paper);
    }
  }
  BitmapHandle page = MakeGreyBitmap(width, height, values);
  FreeImage_SetDotsPerMeterX(page.get(), dots_per_meter);
  FreeImage_SetDotsPerMeterY(page.get(), dots_per_meter);
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr,
                 "usage: write_test_page PATH WIDTH HEIGHT SEED DOTS_PER_METER [PAGES | rgb]\n");
    return 2;
  }
  bool rgb = argc == 7 && std::strcmp(argv[6], "rgb") == 0;
  const char* path = argv[1];
  uint32_t width = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  uint32_t height = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  unsigned seed = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
  unsigned dots_per_meter = static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10));
  if (argc == 7 && !rgb) {
    unsigned pages = static_cast<unsigned>(std::strtoul(argv[6], nullptr, 10));
    FIMULTIBITMAP* file = FreeImage_OpenMultiBitmap(FIF_TIFF, path, TRUE, FALSE, TRUE, 0);
    bool appended = file != nullptr;
    for (unsigned k = 0; appended && k < pages; ++k) {
      BitmapHandle page = MakePage(width + k, height, seed + k, dots_per_meter);
      FreeImage_AppendPage(file, page.get());
    }
    if (!appended || !FreeImage_CloseMultiBitmap(file, 0)) {
      std::fprintf(stderr, "write_test_page: could not write %s\n", path);
      return 1;
    }
    return 0;
  }
  BitmapHandle page = MakePage(width, height, seed, dots_per_meter);
  if (rgb) {
    page.reset(FreeImage_ConvertTo24Bits(page.get()));
    FreeImage_SetDotsPerMeterX(page.get(), dots_per_meter);
    FreeImage_SetDotsPerMeterY(page.get(), dots_per_meter);
  }
  FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path);
  if (format == FIF_UNKNOWN || !FreeImage_Save(format, page.get(), path, 0)) {
    std::fprintf(stderr, "write_test_page: could not write %s\n", path);
    return 1;
  }
  return 0;
}
