// The floor of one page: FreeImage decodes the first page of a file, in one
// process, and does nothing with it, which is the least any binarization of
// that page costs. dorvik -j 1 is measured against its CPU time.
// Usage: decode_page <input>
#include <FreeImage.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Usage : decode_page <input>\n");
    return 2;
  }
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(argv[1], 0);
  FIBITMAP* page = FreeImage_Load(format, argv[1], 0);
  if (page == nullptr) return 1;
  std::printf("%u x %u\n", FreeImage_GetWidth(page), FreeImage_GetHeight(page));
  FreeImage_Unload(page);
  return 0;
}
