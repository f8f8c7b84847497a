// The 1-bit TIFF encoder: libtiff straight onto a descriptor, one CCITT G4
// strip per page, with the tags FreeImage writes for a black-and-white
// picture, so that a single page comes out byte for byte as FreeImage's
// writer makes it. Unlike that writer it fails on every error the library
// raises and every write that fails.
#ifndef DORVIK_CLI_TIFF_WRITER_H_
#define DORVIK_CLI_TIFF_WRITER_H_

#include <cstddef>
#include <cstdint>

// One binarised page: scanline y (FreeImage's order, the bottom of the
// picture first) is the row_bytes bytes at rows + y * row_bytes, the leftmost
// pixel in the most significant bit, a set bit white.
struct BilevelPage {
  const uint8_t* rows;
  size_t row_bytes;
  uint32_t width;
  uint32_t height;
  uint32_t dots_per_meter_x;
  uint32_t dots_per_meter_y;
};

// Writes the pages, in order, as one TIFF from the descriptor's current
// offset; the descriptor is open for reading too (a page is linked to the one
// before by reading back the directory chain). False when anything failed; the file's contents are
// then meaningless. Nothing is printed: the library's messages are kept off standard error.
bool WriteBilevelTiff(int descriptor, const BilevelPage* pages, size_t page_count);

#endif  // DORVIK_CLI_TIFF_WRITER_H_
