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

// Classic TIFF holds at most 4 GiB.
constexpr uint64_t kClassicTiffLimit = uint64_t{1} << 32;

struct TiffStreamOptions {
  unsigned thread_count;         // for the encoder: 0 one per CPU, 1 none
  uint64_t classic_limit_bytes;  // kClassicTiffLimit; tests set it small
};

// A TIFF being written page by page from the descriptor's current offset;
// the descriptor is open for reading too (a page is linked to the one before
// by reading back the directory chain).
struct TiffStream;

// Null when the library cannot start, *error an errno value.
TiffStream* StartBilevelTiff(int descriptor, const TiffStreamOptions& options, int* error);

// Appends a page; page_index counts from 0 and page_count is the number of
// pages the file will hold. False when anything failed; the stream must
// then be finished or abandoned, and the file's contents are meaningless.
bool AppendBilevelPage(TiffStream* stream, const BilevelPage& page, uint32_t page_index,
                       uint32_t page_count);

// Flushes and frees the stream. True when everything was written; else
// *error is the errno value of the first write that failed, or 0 for a
// failure of the library's own.
bool FinishBilevelTiff(TiffStream* stream, int* error);

// Frees the stream without writing more.
void AbandonBilevelTiff(TiffStream* stream);

// The pages, in order, as one TIFF: a stream started, fed and finished.
// Nothing is printed: the library's messages are kept off standard error.
bool WriteBilevelTiff(int descriptor, const BilevelPage* pages, size_t page_count);

#endif  // DORVIK_CLI_TIFF_WRITER_H_
