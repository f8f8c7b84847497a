// Writes a synthetic 8-bit scanned page for the benchmarks: uneven lighting,
// paper noise and lines of dark glyph-like strokes, at 600 dpi.
// Usage: make_page <output.png> [width height]
#include <FreeImage.h>

#include <cstdio>
#include <cstdlib>
#include <random>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::printf("Usage : make_page <output.png> [width height]\n");
    return 2;
  }
  int width = argc == 4 ? std::atoi(argv[2]) : 4960;
  int height = argc == 4 ? std::atoi(argv[3]) : 7016;
  FIBITMAP* page = FreeImage_Allocate(width, height, 8);
  if (page == nullptr) return 1;
  RGBQUAD* palette = FreeImage_GetPalette(page);
  for (int i = 0; i < 256; ++i) palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = i;
  std::mt19937 random(42);
  std::normal_distribution<double> noise(0.0, 6.0);
  for (int y = 0; y < height; ++y) {
    BYTE* scanline = FreeImage_GetScanLine(page, y);
    for (int x = 0; x < width; ++x) {
      // Light falling off toward one corner, as under a scanner lid left open.
      double paper = 225.0 - 70.0 * (double(x) / width) * (double(y) / height) + noise(random);
      // Text lines of 80 scanlines, glyphs as dark blocks of varying width.
      int line = y % 80, glyph = (x / 37) * 7919 + (y / 80) * 104729;
      bool ink = line > 20 && line < 58 && (glyph % 5 != 0) &&
                 ((x % 37) < 6 + (glyph % 23) || (line > 50 && (x % 37) < 30));
      double value = ink ? paper * 0.25 : paper;
      scanline[x] = static_cast<BYTE>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
  }
  FreeImage_SetDotsPerMeterX(page, 23622);
  FreeImage_SetDotsPerMeterY(page, 23622);
  bool saved = FreeImage_Save(FIF_PNG, page, argv[1], 0);
  FreeImage_Unload(page);
  return saved ? 0 : 1;
}
