// The hand-over from the decoding worker to the command: a stream of records
// over a socket. The worker sends the library's messages in their order, then
// either why the load failed or each page (a fixed header, then its
// scanlines), then an end record. The command trusts nothing in it: every
// size is checked against what arrives and against the worker's own memory
// limit before a pixel is stored.
#ifndef DORVIK_CLI_WORKER_CHANNEL_H_
#define DORVIK_CLI_WORKER_CHANNEL_H_

#include <FreeImage.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The worker's end of the socket is always this descriptor, so that its
// message handler, which FreeImage calls without any context, knows where to
// write without a global.
constexpr int kChannelDescriptor = 3;

// Why a worker sent no page. The first three are the loader's own outcomes;
// the last two mean the worker could not confine itself and decoded nothing.
enum class LoadFailure : uint8_t {
  kNone = 0,
  kUnknownFormat = 1,
  kCannotRead = 2,
  kLoadFailed = 3,
  kOutOfMemory = 4,
  kOutOfDescriptors = 5,
};

// A page as the worker describes it. Only an 8-bit FIT_BITMAP carries its
// pixels: width * height bytes follow the header, scanline 0 first (FreeImage's
// order, bottom of the picture first), each exactly width bytes long.
struct PageHeader {
  uint32_t image_type;
  uint32_t bits_per_pixel;
  uint32_t width;
  uint32_t height;
  uint32_t dots_per_meter_x;
  uint32_t dots_per_meter_y;
  uint32_t page_count;  // pages in the file; 1 where the format has no pages
};

bool CarriesPixels(const PageHeader& header);

// The worker's side. Each returns false when the socket fails.
bool SendLibraryMessage(int descriptor, FREE_IMAGE_FORMAT format_id, const char* message);
bool SendLoadFailure(int descriptor, LoadFailure failure);
// Sends the header of page and, if it carries them, its scanlines; each part
// of the page's memory that has been sent is given back to the system at
// once, so that the picture is never resident in both processes. page must
// not be read afterwards, only released.
bool SendPage(int descriptor, FIBITMAP* page, uint32_t page_count);
bool SendEnd(int descriptor);

// The command's side.
struct FreePixels {
  void operator()(uint8_t* pixels) const;
};
struct ReceivedPage {
  PageHeader header;
  std::unique_ptr<uint8_t, FreePixels> pixels;  // null unless CarriesPixels(header)
};

enum class ReplyOutcome {
  kComplete,     // pages or a failure, then the end record and the end of the stream
  kMalformed,    // anything the worker may not send: a lie about a size, a record
                 // out of place, an unknown kind
  kCutShort,     // the stream ended or failed before the end record
  kTimedOut,     // the deadline passed first
  kOutOfMemory,  // the pixels are plausible but cannot be stored here
};

struct WorkerReply {
  LoadFailure failure = LoadFailure::kNone;
  std::vector<ReceivedPage> pages;
};

// Reads the whole reply from descriptor until CLOCK_MONOTONIC reaches
// deadline, printing each library message as a framed block as it arrives.
// A page's pixels may take at most largest_pixel_bytes; with all_pages false
// exactly one page may come, with all_pages true as many as the header's
// page count, which every page must repeat.
ReplyOutcome ReadWorkerReply(int descriptor, const timespec& deadline, uint64_t largest_pixel_bytes,
                             bool all_pages, WorkerReply* reply);

#endif  // DORVIK_CLI_WORKER_CHANNEL_H_
