// The hand-over from a decoding worker to the command: a stream of records
// over a socket. A worker decodes one page; it sends the library's messages
// (and libtiff's warnings, which go to standard error only) in their order,
// then either why the load failed or the page (a fixed
// header, then its scanlines), then an end record; a worker of a run of
// pages sends one such reply for each. The command trusts
// nothing in it: the channel checks the framing and every size against what
// arrives and against the worker's own memory limit before a pixel is
// stored; what the page is worth (the gate) is the command's to decide.
#ifndef DORVIK_CLI_WORKER_WORKER_CHANNEL_H_
#define DORVIK_CLI_WORKER_WORKER_CHANNEL_H_

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/worker/page_memory.h"

// The worker's end of the socket is always this descriptor, so that its
// message handler, which FreeImage calls without any context, knows where to
// write without a global.
constexpr int kChannelDescriptor = 3;

// Why a worker sent no page, as the line on standard output tells it. The
// first three are the loader's own outcomes; the last two mean that a worker
// could not be started or could not confine itself, and decoded nothing.
enum class LoadFailure : uint8_t {
  kNone = 0,
  kUnknownFormat = 1,
  kCannotRead = 2,
  kLoadFailed = 3,
  kOutOfMemory = 4,
  kOutOfDescriptors = 5,
};

// What the worker found out about a failure, for the reason on standard
// error. The command adds what only it can see (a crash, a limit).
enum class FailureCause : uint8_t {
  kUnknown = 0,
  kMissing = 1,              // no such file
  kDirectory = 2,            // the name is a directory
  kPermissionDenied = 3,     // the file may not be read
  kUnreadable = 4,           // opening or reading the file failed otherwise
  kNotAPicture = 5,          // only the name's extension named a format, and it did not load
  kDamaged = 6,              // the content named the format and it did not load
  kNoSuchPage = 7,           // the page asked for is not in the file (any more)
  kUnreadableDirectory = 8,  // libtiff cannot read the page's directory
  kNoNullDevice = 9,         // the worker cannot open /dev/null to silence its standard streams
};

// The failures of starting or confining a worker, from the system's errno:
// descriptors or memory (and processes) ran out.
LoadFailure SetupFailureFor(int error);

// A page as the worker describes it: what FreeImage decoded (type, depth,
// colour type, and 1 in grey_ramp for an 8-bit page whose palette is the
// grey ramp) and, when pixels_follow is 1, width * height 8-bit values to
// follow, each scanline exactly width bytes long, the top of the picture
// first (FreeImage's last scanline, height - 1, down to scanline 0): the
// page's own 8-bit values or, when asked for, its conversion to grey. They
// do not go through the socket but through the worker's ring (see
// ScanlineRing), a part at a time, a record on the socket saying when each
// part is in. With
// --auto, the worker, which holds the whole page, chooses its four numbers
// and sends them ahead of the scanlines.
struct PageHeader {
  uint32_t image_type;
  uint32_t bits_per_pixel;
  uint32_t color_type;
  uint32_t grey_ramp;
  uint32_t pixels_follow;
  uint32_t width;
  uint32_t height;
  uint32_t dots_per_meter_x;
  uint32_t dots_per_meter_y;
  uint32_t page_count;  // pages in the file; 1 where the format has no pages
  // The page, counted from 1, whose directory libtiff could not read; no
  // page after it is known. 0 when every page's directory reads.
  uint32_t damaged_page;
  // 1 for a TIFF every one of whose directories is a page, none damaged: the
  // later pages' workers need not read the chain to find theirs.
  uint32_t directories_are_pages;
  uint32_t parameters_chosen;  // 1 when the four numbers below are the page's own
  int32_t region_size;
  int32_t lower_bound;
  int32_t upper_bound;
  double sensitivity;
  // With the four numbers, the stages chosen with them: the despeckle area (0
  // for none), and 1 for windows centred on their pixels.
  uint32_t despeckle_area;
  uint32_t centred;
};

// The memory a worker's pixels go through: a ring of a few slots, shared
// with the worker and with no other process, which the command makes before
// it forks the worker and gives back when the worker is reaped. Anonymous
// memory, which no one can shrink: no read of it can fault. The worker
// writes a part of a page into a slot only once the command has copied out
// the part that was there, and the command copies each part out once, when
// the worker says it is in: what the worker writes there before or after
// changes the page's bits, never a size, index or bound of the command's.
struct ScanlineRing {
  uint8_t* memory = nullptr;
  uint32_t slots = 0;
  uint32_t taken = 0;  // the parts the command has copied out, over the worker's life
};
// A worker's ring has this many slots of 1 MiB; a sender and a reader that
// take turns in one thread need one for each part of a page instead.
constexpr uint32_t kScanlineRingSlots = 2;
size_t ScanlineRingBytes(uint32_t slots);

// The ring's layout, the same on both sides: the word that counts the parts
// the command has copied out over the worker's life (which the worker waits
// on with a futex), and the slot of the worker's part number part.
uint32_t* ScanlineRingTaken(uint8_t* ring);
uint8_t* ScanlineRingSlot(uint8_t* ring, uint32_t slots, uint32_t part);

// Before the fork: false when the memory cannot be had.
bool MakeScanlineRing(ScanlineRing* ring, uint32_t slots = kScanlineRingSlots);
// After the fork, in the command: the workers forked later do not share it.
void KeepRingFromLaterForks(const ScanlineRing& ring);
void FreeScanlineRing(ScanlineRing* ring);

// The worker's side. Each returns false when the socket fails.
bool SendLibraryMessage(int descriptor, FREE_IMAGE_FORMAT format_id, const char* message);
// A warning of the TIFF library: for standard error, not counted as a message.
bool SendLibraryWarning(int descriptor, const char* text);
bool SendLoadFailure(int descriptor, LoadFailure failure, FailureCause cause);
// Sends the header of page and, when pixels is not null, its width x height
// 8-bit values, scanline y at pixels + y * pitch, from the last scanline to
// the first, through ring (the worker's ScanlineRing memory); each part of
// that memory that has been sent is given back to the system at once, so
// that the picture is never resident in both processes (where in_huge_pages
// says it may be in huge pages, as soon as it makes a whole one, so that none
// is split: then but for a huge page at each end). The memory must not be
// read afterwards, only released.
bool SendPage(int descriptor, uint8_t* ring, const PageHeader& header, uint8_t* pixels,
              size_t pitch, bool in_huge_pages = false);
bool SendEnd(int descriptor);

// The command's side.
struct ReceivedPage {
  PageHeader header;
  PageMemory pixels;           // null unless header.pixels_follow; scanline y at pixels + y * width
  bool in_huge_pages = false;  // the pixels' memory was asked for in huge pages
};

enum class ReplyOutcome {
  kComplete,     // read as far as asked: the head, or the whole reply and the end of the stream
  kMalformed,    // anything the worker may not send: a lie about a size, a record
                 // out of place, an unknown kind
  kCutShort,     // the stream ended or failed before the end record
  kTimedOut,     // the wait allowance ran out first
  kOutOfMemory,  // the pixels are plausible but cannot be stored here
};

// A library message kept to be printed later, in its page's turn.
struct HeldMessage {
  FREE_IMAGE_FORMAT format_id;
  std::string text;
};

struct WorkerReply {
  // Set by the reader that receives several pages at once: the library's
  // messages are then kept in held_messages, in their order, for the command
  // to print in the page's turn, instead of being printed as they arrive.
  bool hold_messages = false;
  std::vector<HeldMessage> held_messages;
  // Set by the same reader: the pixels' memory in huge pages whatever the
  // page's size (see InHugePages).
  bool huge_pages_wanted = false;
  LoadFailure failure = LoadFailure::kNone;
  FailureCause cause = FailureCause::kUnknown;
  ReceivedPage page;                  // when failure is kNone
  uint32_t messages_printed = 0;      // library messages, whatever came after them
  std::vector<std::string> warnings;  // libtiff's warnings, for the command to print
};

// Told of the page's scanlines as they arrive, a group at a time: scanlines
// lowest to height - 1 of page are in page.pixels now.
struct ScanlineWatcher {
  void (*arrived)(void* context, const ReceivedPage& page, uint32_t lowest);
  void* context;
};

// The time a worker has left to reply, spent only while the command waits
// for it (a stopwatch around each wait): what the command does between two
// waits, deciding the scanlines that arrived, is not the decoder's time.
struct WaitAllowance {
  double seconds_left;
};

// Reads the head of one worker's reply from descriptor, for as long as the
// allowance lasts: the library's messages, each printed as a framed block as
// it arrives (or held, see WorkerReply), then the failure or the page's header, after which the
// memory for its pixels is taken (they may take at most largest_pixel_bytes).
ReplyOutcome ReadReplyHead(int descriptor, WaitAllowance* allowance, uint64_t largest_pixel_bytes,
                           WorkerReply* reply);

// Reads the rest of the reply whose head was read: the page's pixels, through
// the worker's ring, the watcher (when not null) told of each group of whole
// scanlines as it arrives, then any further messages, the end record and the
// end of the stream, unless more_replies follow it from a worker of a run of
// pages.
ReplyOutcome ReadReplyRest(int descriptor, ScanlineRing* ring, WaitAllowance* allowance,
                           WorkerReply* reply, const ScanlineWatcher* watcher,
                           bool more_replies = false);

// The head and the rest, with no watcher.
ReplyOutcome ReadWorkerReply(int descriptor, ScanlineRing* ring, WaitAllowance* allowance,
                             uint64_t largest_pixel_bytes, WorkerReply* reply);

#endif  // DORVIK_CLI_WORKER_WORKER_CHANNEL_H_
