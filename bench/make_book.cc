// Writes a multi-page TIFF for the book benchmarks: the given 8-bit page
// (scaled to the size asked for) as every page, uncompressed or, asked for,
// deflated (a book that costs its decoders more than its reading) or
// LZW-compressed (as scanners and archives often write books), and after
// each page, when asked, reduced copies of it at half, a quarter ... of its
// size, marked as such (NewSubfileType 1), as a pyramid TIFF has them.
// Usage: make_book <page.png> <output.tif> <pages> <width> <height> [reduced [deflate|lzw]]
#include <FreeImage.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool WriteDirectory(TIFF* tiff, FIBITMAP* picture, uint32_t subfile_type, uint16_t compression) {
  uint32_t width = FreeImage_GetWidth(picture), height = FreeImage_GetHeight(picture);
  bool tagged = TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, subfile_type) == 1 &&
                TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) == 1 &&
                TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) == 1 &&
                TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
                TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
                TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == 1 &&
                TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
                TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64) == 1 &&
                TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression) == 1 &&
                TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1 &&
                TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0) == 1 &&
                TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0) == 1;
  // TIFF's rows go from the top; FreeImage's scanlines from the bottom.
  for (uint32_t row = 0; tagged && row < height; ++row) {
    tagged =
        TIFFWriteScanline(tiff, FreeImage_GetScanLine(picture, int(height - 1 - row)), row) == 1;
  }
  return tagged && TIFFWriteDirectory(tiff) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t compression = COMPRESSION_NONE;
  if (argc == 8 && std::strcmp(argv[7], "deflate") == 0) compression = COMPRESSION_ADOBE_DEFLATE;
  if (argc == 8 && std::strcmp(argv[7], "lzw") == 0) compression = COMPRESSION_LZW;
  if (argc < 6 || argc > 8 || (argc == 8 && compression == COMPRESSION_NONE)) {
    std::printf(
        "Usage : make_book <page.png> <output.tif> <pages> <width> <height> [reduced "
        "[deflate|lzw]]\n");
    return 2;
  }
  int pages = std::atoi(argv[3]), reduced = argc >= 7 ? std::atoi(argv[6]) : 0;
  FIBITMAP* source = FreeImage_Load(FreeImage_GetFileType(argv[1], 0), argv[1], 0);
  if (source == nullptr || FreeImage_GetBPP(source) != 8) return 1;
  FIBITMAP* page =
      FreeImage_Rescale(source, std::atoi(argv[4]), std::atoi(argv[5]), FILTER_BILINEAR);
  FreeImage_Unload(source);
  // A BigTIFF where the classic format's 4 GiB might not hold the pixels.
  double bytes = 4.0 / 3.0 * std::atof(argv[4]) * std::atof(argv[5]) * pages;
  TIFF* tiff = page != nullptr ? TIFFOpen(argv[2], bytes > 3.5e9 ? "w8" : "w") : nullptr;
  bool written = tiff != nullptr;
  for (int k = 0; written && k < pages; ++k) {
    written = WriteDirectory(tiff, page, 0, compression);
    FIBITMAP* copy = FreeImage_Clone(page);
    for (int level = 0; written && level < reduced && copy != nullptr; ++level) {
      FIBITMAP* half = FreeImage_Rescale(copy, std::max(1u, FreeImage_GetWidth(copy) / 2),
                                         std::max(1u, FreeImage_GetHeight(copy) / 2), FILTER_BOX);
      FreeImage_Unload(copy);
      copy = half;
      written = copy != nullptr && WriteDirectory(tiff, copy, FILETYPE_REDUCEDIMAGE, compression);
    }
    if (copy != nullptr) FreeImage_Unload(copy);
  }
  if (tiff != nullptr) TIFFClose(tiff);
  if (page != nullptr) FreeImage_Unload(page);
  return written ? 0 : 1;
}
