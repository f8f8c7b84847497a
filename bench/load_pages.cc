// The floor of a book: FreeImage loads every page of a multi-page file one
// after the other, in one process, and does nothing with them. dorvik
// --all-pages decodes the same pages, so its wall time is measured against
// this one.
// Usage: load_pages <input.tif>
#include <FreeImage.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Usage : load_pages <input.tif>\n");
    return 2;
  }
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(argv[1], 0);
  FIMULTIBITMAP* pages = FreeImage_OpenMultiBitmap(format, argv[1], FALSE, TRUE, TRUE, 0);
  if (pages == nullptr) return 1;
  int count = FreeImage_GetPageCount(pages);
  bool loaded = count > 0;
  for (int index = 0; loaded && index < count; ++index) {
    FIBITMAP* page = FreeImage_LockPage(pages, index);
    loaded = page != nullptr;
    if (loaded) FreeImage_UnlockPage(pages, page, FALSE);
  }
  FreeImage_CloseMultiBitmap(pages, 0);
  std::printf("%d pages\n", count);
  return loaded ? 0 : 1;
}
