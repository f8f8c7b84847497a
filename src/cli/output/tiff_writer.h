// The 1-bit TIFF encoder: pages appended one at a time onto a descriptor,
// one CCITT G4 strip per page, with the tags FreeImage writes for a
// black-and-white picture, so that a single page comes out byte for byte as
// FreeImage's writer makes it. libtiff writes the file's structure; the strips
// come from our own G4 encoder, which codes bands of rows on several threads.
// A file that would pass the classic format's 4 GiB becomes a BigTIFF. Unlike
// FreeImage's writer it fails on every error the library raises and every
// write that fails, and says which.
#ifndef DORVIK_CLI_OUTPUT_TIFF_WRITER_H_
#define DORVIK_CLI_OUTPUT_TIFF_WRITER_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>

// One binarized page: scanline y (FreeImage's order, the bottom of the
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

// The largest file the classic format can address.
constexpr uint64_t kClassicTiffLimit = uint64_t{1} << 32;

// The value *error takes for an error that libtiff raises without a failed
// system call: on a sound descriptor those are failed allocations.
constexpr int kTiffLibraryError = ENOMEM;

// PAGENUMBER holds 16-bit numbers: files of more pages than this leave it out
// of every page (SUBFILETYPE still marks each as a page).
constexpr uint32_t kMostNumberedPages = 65535;

struct TiffStream;  // opaque

struct TiffStreamOptions {
  unsigned thread_count = 0;  // 0: one per CPU the process may use; 1: no thread
  uint64_t classic_limit_bytes = kClassicTiffLimit;  // tests set it small
  // Called at most once, when the next page would take the file past
  // classic_limit_bytes: returns a descriptor, open for reading and writing,
  // on a new empty file that takes the place of the stream's descriptor as
  // the output, or -1 with *error set. It may close the old descriptor: the
  // stream holds a duplicate of it while it copies the pages written so far
  // into the new file as a BigTIFF, and closes that duplicate itself. When
  // null, such a page fails with EFBIG.
  int (*replace_file)(void* context, int* error) = nullptr;
  void* replace_context = nullptr;
};

// Starts a TIFF at the start of the descriptor's file, which is open for
// reading too (a page is linked to the one before by reading back the
// directory chain). Null when the library cannot start, with *error an errno
// value (ENOMEM, or the errno of the header's write).
TiffStream* StartBilevelTiff(int descriptor, const TiffStreamOptions& options, int* error);

struct G4Strip;

// Codes a page's strip ahead of its turn, on at most thread_count threads
// (0: one per CPU), without a stream: pages may be coded at once on several
// threads. False with *error set to ENOMEM when memory ran out.
bool EncodeBilevelPage(const BilevelPage& page, unsigned thread_count, G4Strip* strip, int* error);

// Writes a page coded by EncodeBilevelPage (page's rows are not read); the
// strip is still the caller's to free. Otherwise as AppendBilevelPage.
bool AppendEncodedPage(TiffStream* stream, const BilevelPage& page, G4Strip* strip,
                       uint32_t page_index, uint32_t page_count);

// Fails the stream with error (an errno value), as a page that could not be
// coded does: every later call fails too.
void FailBilevelTiff(TiffStream* stream, int error);

// Encodes and writes one page. page_index counts from 0; page_count is the
// number of pages the file will hold (known beforehand), which goes into the
// page's tags. False when anything failed; every later call then fails too.
bool AppendBilevelPage(TiffStream* stream, const BilevelPage& page, uint32_t page_index,
                       uint32_t page_count);

// Flushes and frees the stream; true when every page was written and the file
// is complete. Always frees. *error is the errno of the first thing that
// failed (ENOSPC, EFBIG from a file-size limit, EIO ...), kTiffLibraryError,
// or EINVAL when no page was appended; it is left alone on success.
bool FinishBilevelTiff(TiffStream* stream, int* error);

// Frees the stream without writing more; the file's contents are then
// meaningless.
void AbandonBilevelTiff(TiffStream* stream);

// The pages, in order, as one TIFF on the descriptor, with the stream's
// default options (and so no BigTIFF). False when anything failed; the file's
// contents are then meaningless. Nothing is printed: the library's messages
// are kept off standard error.
bool WriteBilevelTiff(int descriptor, const BilevelPage* pages, size_t page_count);

#endif  // DORVIK_CLI_OUTPUT_TIFF_WRITER_H_
