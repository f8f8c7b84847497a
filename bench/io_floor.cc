// The input/output floor of the command: FreeImage loads the page, thresholds
// it globally at 128 and saves the 1-bit result as TIFF. No local statistics;
// dorvik cannot be faster than this.
// Usage: io_floor <input> <output.tif>
#include <FreeImage.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("Usage : io_floor <input> <output.tif>\n");
    return 2;
  }
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(argv[1], 0);
  FIBITMAP* source = FreeImage_Load(format, argv[1], 0);
  if (source == nullptr) return 1;
  FIBITMAP* output = FreeImage_Threshold(source, 128);
  bool saved = output != nullptr && FreeImage_Save(FIF_TIFF, output, argv[2], 0);
  FreeImage_Unload(output);
  FreeImage_Unload(source);
  return saved ? 0 : 1;
}
