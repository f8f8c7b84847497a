// Checks a file that a batch recipe left against the reference binarisation
// of its input: a 1-bit picture of the input's size and resolution whose
// every pixel is the reference decision, black at index 0 and white at 1. Prints the first
// difference. Usage: check_binarized INPUT OUTPUT REGION_SIZE SENSITIVITY LOWER_BOUND UPPER_BOUND
#include <FreeImage.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/reference.h"
#include "support/test_bitmaps.h"

namespace {

BitmapHandle Load(const char* path) {
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
  return BitmapHandle(format == FIF_UNKNOWN ? nullptr : FreeImage_Load(format, path, 0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: check_binarized INPUT OUTPUT REGION SENSITIVITY LOWER UPPER\n");
    return 2;
  }
  BitmapHandle input = Load(argv[1]);
  BitmapHandle output = Load(argv[2]);
  if (!input || !output) {
    std::printf("%s: cannot load %s\n", argv[2], input ? "the output" : "the input");
    return 1;
  }
  if (FreeImage_GetFileType(argv[2], 0) != FIF_TIFF || FreeImage_GetBPP(output.get()) != 1 ||
      FreeImage_GetWidth(output.get()) != FreeImage_GetWidth(input.get()) ||
      FreeImage_GetHeight(output.get()) != FreeImage_GetHeight(input.get()) ||
      FreeImage_GetDotsPerMeterX(output.get()) != FreeImage_GetDotsPerMeterX(input.get()) ||
      FreeImage_GetDotsPerMeterY(output.get()) != FreeImage_GetDotsPerMeterY(input.get())) {
    std::printf("%s: not a 1-bit TIFF of the input's size and resolution\n", argv[2]);
    return 1;
  }
  const RGBQUAD* palette = FreeImage_GetPalette(output.get());
  if (palette[0].rgbRed + palette[0].rgbGreen + palette[0].rgbBlue != 0 ||
      palette[1].rgbRed + palette[1].rgbGreen + palette[1].rgbBlue != 3 * 255) {
    std::printf("%s: index 0 is not black or index 1 not white\n", argv[2]);
    return 1;
  }
  std::vector<bool> white = ReferenceBinarize(input.get(), std::atoi(argv[3]), std::atof(argv[4]),
                                              std::atoi(argv[5]), std::atoi(argv[6]));
  uint32_t width = FreeImage_GetWidth(input.get());
  for (uint32_t y = 0; y < FreeImage_GetHeight(input.get()); ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (OutputBitIsWhite(output.get(), x, y) != white[size_t{y} * width + x]) {
        std::printf("%s: pixel (%u, %u) differs from the reference\n", argv[2], x, y);
        return 1;
      }
    }
  }
  return 0;
}
