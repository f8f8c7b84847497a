// Puts pictures side by side, each converted to 8-bit grey, with a white gap
// between them, and saves the row as PNG: the README's illustrations.
// Usage: side_by_side <output.png> <picture>...
#include <FreeImage.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("Usage : side_by_side <output.png> <picture>...\n");
    return 2;
  }
  const unsigned gap = 8;
  std::vector<FIBITMAP*> pictures;
  unsigned width = 0, height = 0;
  for (int i = 2; i < argc; ++i) {
    FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(argv[i], 0), argv[i], 0);
    if (loaded == nullptr) return 1;
    FIBITMAP* grey = FreeImage_ConvertToGreyscale(loaded);
    FreeImage_Unload(loaded);
    pictures.push_back(grey);
    width += FreeImage_GetWidth(grey) + (i > 2 ? gap : 0);
    if (FreeImage_GetHeight(grey) > height) height = FreeImage_GetHeight(grey);
  }
  FIBITMAP* row = FreeImage_Allocate(width, height, 8);
  RGBQUAD* palette = FreeImage_GetPalette(row);
  for (int i = 0; i < 256; ++i) palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = i;
  for (unsigned y = 0; y < height; ++y) {
    BYTE* line = FreeImage_GetScanLine(row, y);
    for (unsigned x = 0; x < width; ++x) line[x] = 255;
  }
  unsigned left = 0;
  for (FIBITMAP* picture : pictures) {
    FreeImage_Paste(row, picture, left, height - FreeImage_GetHeight(picture), 256);
    left += FreeImage_GetWidth(picture) + gap;
    FreeImage_Unload(picture);
  }
  bool saved = FreeImage_Save(FIF_PNG, row, argv[1], PNG_Z_BEST_COMPRESSION);
  FreeImage_Unload(row);
  return saved ? 0 : 1;
}
