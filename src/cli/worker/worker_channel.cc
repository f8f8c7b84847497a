// The records of a worker's reply: how they are sent, and how the command
// reads and checks them.
#include "cli/worker/worker_channel.h"

#include <errno.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/library_messages.h"

namespace {

enum RecordKind : uint8_t {
  kMessageRecord = 'M',
  kWarningRecord = 'W',
  kFailureRecord = 'F',
  kPageRecord = 'P',
  kScanlinesRecord =
      'S',  // the next part of the page is in the ring; names its lowest whole scanline
  kEndRecord = 'E',
};

struct RecordHead {
  uint8_t kind;
  uint8_t reserved[3];
  uint32_t length;  // bytes of the record that follow the head
};

// Longer messages are cut: FreeImage's are a line or two.
constexpr uint32_t kLargestMessage = 64 * 1024;
// The page goes through the ring in parts of at most this many bytes (and
// 256 scanlines), from the top of the picture down, each said to be in as
// soon as it is (the command decides it while the next is written), and
// given back from the worker as the parts are sent.
constexpr size_t kPartBytes = 1 << 20;
constexpr size_t kMaxPartScanlines = 256;
// The ring's head: the count of parts the command has taken out over the
// worker's life, which the worker waits on, and on a cache line of its own
// the count the worker has written, which only the worker reads, and the
// number of slots, which the command writes before the fork; then the
// slots, part n of the worker's life in slot n % slots.
constexpr size_t kTakenOffset = 0;
constexpr size_t kWrittenOffset = 64;
constexpr size_t kSlotCountOffset = 72;
constexpr size_t kSlotsOffset = 128;

// Moves past the first done bytes of the parts, as a partial writev or
// readv leaves them.
void SkipDone(size_t done, iovec** parts, int* count) {
  while (*count > 0 && done >= (*parts)->iov_len) {
    done -= (*parts)->iov_len;
    ++*parts;
    --*count;
  }
  if (*count > 0) {
    (*parts)->iov_base = static_cast<char*>((*parts)->iov_base) + done;
    (*parts)->iov_len -= done;
  }
}

bool WriteFully(int descriptor, iovec* parts, int count) {
  while (count > 0) {
    ssize_t written = writev(descriptor, parts, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    SkipDone(static_cast<size_t>(written), &parts, &count);
  }
  return true;
}

bool SendRecord(int descriptor, RecordKind kind, const void* first, size_t first_size,
                const void* second = nullptr, size_t second_size = 0) {
  RecordHead head = {kind, {0, 0, 0}, static_cast<uint32_t>(first_size + second_size)};
  iovec parts[3] = {{&head, sizeof(head)},
                    {const_cast<void*>(first), first_size},
                    {const_cast<void*>(second), second_size}};
  return WriteFully(descriptor, parts, 3);
}

// The bytes [begin, end) of the page as the command holds it (scanline y at
// y * width), and the lowest scanline that is whole once they and all above
// them are in. A part is whole scanlines, or a piece of one that is wider
// than a slot: never the end of one scanline and the start of the next, so
// that when the watcher hears of a scanline nothing below it has arrived.
struct Part {
  uint64_t begin;
  uint64_t end;
  uint32_t lowest_whole;
};

struct PartShape {
  uint64_t scanlines;  // in each part, or 1 with pieces > 1
  uint64_t pieces;     // the parts of each scanline
};

PartShape ShapeFor(uint64_t width) {
  if (width > kPartBytes) return {1, (width + kPartBytes - 1) / kPartBytes};
  return {std::clamp<uint64_t>(kPartBytes / width, 1, kMaxPartScanlines), 1};
}

uint64_t PartCount(uint64_t width, uint64_t height) {
  PartShape shape = ShapeFor(width);
  return shape.pieces > 1 ? height * shape.pieces
                          : (height + shape.scanlines - 1) / shape.scanlines;
}

// Part k of a page of width x height, from the top down.
Part PartFromTop(uint64_t width, uint64_t height, uint64_t k) {
  PartShape shape = ShapeFor(width);
  if (shape.pieces == 1) {
    uint64_t end = height - k * shape.scanlines;
    uint64_t first = end > shape.scanlines ? end - shape.scanlines : 0;
    return {first * width, end * width, static_cast<uint32_t>(first)};
  }
  uint64_t y = height - 1 - k / shape.pieces;
  uint64_t end = (y + 1) * width - k % shape.pieces * kPartBytes;
  uint64_t begin = end - y * width > kPartBytes ? end - kPartBytes : y * width;
  return {begin, end, static_cast<uint32_t>(begin == y * width ? y : y + 1)};
}

uint32_t* WrittenWord(uint8_t* ring) { return reinterpret_cast<uint32_t*>(ring + kWrittenOffset); }
uint32_t* SlotCountWord(uint8_t* ring) {
  return reinterpret_cast<uint32_t*>(ring + kSlotCountOffset);
}

// Waits until the command has taken out the first taken parts of the
// worker's life (counted modulo 2^32, as the words hold them: a count
// "below zero" is there already). A command that is gone takes the worker
// with it.
void WaitUntilTaken(uint8_t* ring, uint32_t taken) {
  uint32_t* word = ScanlineRingTaken(ring);
  for (;;) {
    uint32_t seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    if (seen - taken < (1u << 31)) return;
    syscall(SYS_futex, word, FUTEX_WAIT, seen, nullptr, nullptr, 0);
  }
}

// The bytes of the part, from the bitmap's scanlines (pitch apart) into the
// slot.
void CopyPart(const Part& part, const uint8_t* bits, size_t pitch, size_t width, uint8_t* slot) {
  for (uint64_t at = part.begin; at < part.end;) {
    uint64_t y = at / width, x = at % width;
    size_t run = static_cast<size_t>(std::min<uint64_t>(width - x, part.end - at));
    std::memcpy(slot + (at - part.begin), bits + y * pitch + x, run);
    at += run;
  }
}

// Writes the page into the ring a part at a time, each into a slot that the
// command has emptied, and says after each that it is in.
bool SendScanlines(int descriptor, uint8_t* ring, const PageHeader& header, const uint8_t* bits,
                   size_t pitch, bool in_huge_pages) {
  auto release = in_huge_pages ? ReleaseWholeHugePages : ReleaseWholePages;
  uint32_t* written_word = WrittenWord(ring);
  uint32_t written = *written_word, slots = *SlotCountWord(ring);
  const uint8_t* kept_to = bits + header.height * pitch;
  uint64_t parts = PartCount(header.width, header.height);
  for (uint64_t k = 0; k < parts; ++k, ++written) {
    WaitUntilTaken(ring, written + 1 - slots);
    Part part = PartFromTop(header.width, header.height, k);
    CopyPart(part, bits, pitch, header.width, ScanlineRingSlot(ring, slots, written));
    if (!SendRecord(descriptor, kScanlinesRecord, &part.lowest_whole, sizeof(part.lowest_whole))) {
      return false;
    }
    kept_to = release(bits + size_t{part.lowest_whole} * pitch, kept_to);
  }
  *written_word = written;
  return true;
}

// Reading within an allowance: every wait is a poll that ends when the
// allowance is spent, and the time it took is taken off.
struct Reader {
  int descriptor;
  WaitAllowance* allowance;
};

double MonotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Waits until the descriptor can be read: 1 when it can, 0 when the
// allowance ran out, -1 when the poll failed.
int WaitToRead(const Reader& reader) {
  pollfd ready = {reader.descriptor, POLLIN, 0};
  double left = std::max(reader.allowance->seconds_left, 0.0);
  int milliseconds = static_cast<int>(std::min(left * 1000, double{1 << 30}));
  double started = MonotonicSeconds();
  int polled = poll(&ready, 1, milliseconds);
  reader.allowance->seconds_left -= MonotonicSeconds() - started;
  return polled;
}

// Reads exactly the parts' bytes, in order. kComplete, kCutShort or
// kTimedOut.
ReplyOutcome ReadParts(const Reader& reader, iovec* parts, int count) {
  while (count > 0) {
    int polled = WaitToRead(reader);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return ReplyOutcome::kCutShort;
    if (polled == 0) return ReplyOutcome::kTimedOut;
    ssize_t got = readv(reader.descriptor, parts, count);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return ReplyOutcome::kCutShort;
    SkipDone(static_cast<size_t>(got), &parts, &count);
  }
  return ReplyOutcome::kComplete;
}

ReplyOutcome ReadFully(const Reader& reader, void* buffer, size_t size) {
  iovec part = {buffer, size};
  return ReadParts(reader, &part, 1);
}

// After the end record the stream must end too: one more byte is a lie.
ReplyOutcome ExpectEndOfStream(const Reader& reader) {
  char extra;
  ReplyOutcome outcome = ReadFully(reader, &extra, 1);
  if (outcome == ReplyOutcome::kCutShort) return ReplyOutcome::kComplete;
  return outcome == ReplyOutcome::kComplete ? ReplyOutcome::kMalformed : outcome;
}

bool PlausibleHeader(const PageHeader& header, uint64_t largest_pixel_bytes) {
  if (header.page_count == 0 || header.width == 0 || header.height == 0) return false;
  if (header.damaged_page > header.page_count || header.damaged_page == 1 ||
      header.directories_are_pages > 1) {
    return false;
  }
  if (header.pixels_follow > 1 || header.grey_ramp > 1 || header.parameters_chosen > 1) {
    return false;
  }
  if (header.parameters_chosen == 1 && !std::isfinite(header.sensitivity)) return false;
  if (header.centred > 1) return false;
  return header.pixels_follow == 0 || uint64_t{header.width} * header.height <= largest_pixel_bytes;
}

// The header, and the memory its pixels will take.
ReplyOutcome ReadPageHeader(const Reader& reader, uint32_t length, uint64_t largest_pixel_bytes,
                            bool huge_pages_wanted, ReceivedPage* page) {
  if (length != sizeof(PageHeader)) return ReplyOutcome::kMalformed;
  ReplyOutcome outcome = ReadFully(reader, &page->header, sizeof(PageHeader));
  if (outcome != ReplyOutcome::kComplete) return outcome;
  if (!PlausibleHeader(page->header, largest_pixel_bytes)) return ReplyOutcome::kMalformed;
  if (page->header.pixels_follow == 0) return ReplyOutcome::kComplete;
  size_t bytes = size_t{page->header.width} * page->header.height;
  page->in_huge_pages = huge_pages_wanted || InHugePages(bytes);
  page->pixels = AllocatePageMemory(bytes, page->in_huge_pages);
  return page->pixels ? ReplyOutcome::kComplete : ReplyOutcome::kOutOfMemory;
}

// Each part as the worker says it is in, in the order it must come, copied
// out of the ring before its slot goes back to the worker: the one read of
// it, so that a pixel the worker changes there afterwards is never seen, and
// nothing read there is a size, an index or a bound.
ReplyOutcome ReadPixels(const Reader& reader, ScanlineRing* ring, const ReceivedPage& page,
                        const ScanlineWatcher* watcher) {
  uint64_t width = page.header.width, height = page.header.height;
  uint64_t parts = PartCount(width, height);
  uint32_t told = page.header.height;
  for (uint64_t k = 0; k < parts; ++k) {
    Part part = PartFromTop(width, height, k);
    RecordHead head;
    ReplyOutcome outcome = ReadFully(reader, &head, sizeof(head));
    if (outcome != ReplyOutcome::kComplete) return outcome;
    uint32_t lowest_whole;
    if (head.kind != kScanlinesRecord || head.length != sizeof(lowest_whole)) {
      return ReplyOutcome::kMalformed;
    }
    outcome = ReadFully(reader, &lowest_whole, sizeof(lowest_whole));
    if (outcome != ReplyOutcome::kComplete) return outcome;
    if (lowest_whole != part.lowest_whole) return ReplyOutcome::kMalformed;
    std::memcpy(page.pixels.get() + part.begin,
                ScanlineRingSlot(ring->memory, ring->slots, ring->taken),
                static_cast<size_t>(part.end - part.begin));
    ++ring->taken;
    __atomic_store_n(ScanlineRingTaken(ring->memory), ring->taken, __ATOMIC_RELEASE);
    syscall(SYS_futex, ScanlineRingTaken(ring->memory), FUTEX_WAKE, 1, nullptr, nullptr, 0);
    if (watcher != nullptr && part.lowest_whole < told) {
      watcher->arrived(watcher->context, page, part.lowest_whole);
    }
    told = part.lowest_whole;
  }
  return ReplyOutcome::kComplete;
}

ReplyOutcome PrintMessage(const Reader& reader, uint32_t length, WorkerReply* reply) {
  if (length < sizeof(int32_t) || length > sizeof(int32_t) + kLargestMessage) {
    return ReplyOutcome::kMalformed;
  }
  int32_t format_id;
  ReplyOutcome outcome = ReadFully(reader, &format_id, sizeof(format_id));
  if (outcome != ReplyOutcome::kComplete) return outcome;
  std::string message(length - sizeof(int32_t), '\0');
  outcome = ReadFully(reader, message.data(), message.size());
  if (outcome != ReplyOutcome::kComplete) return outcome;
  // FreeImage names its own formats, or none: any other number is a lie,
  // and no value of the enumeration.
  if (format_id < FIF_UNKNOWN || format_id >= FreeImage_GetFIFCount()) {
    return ReplyOutcome::kMalformed;
  }
  FREE_IMAGE_FORMAT format = static_cast<FREE_IMAGE_FORMAT>(format_id);
  if (reply->hold_messages) {
    reply->held_messages.push_back({format, message.c_str()});
  } else {
    ReportLibraryMessage(format, message.c_str());
  }
  return ReplyOutcome::kComplete;
}

ReplyOutcome KeepWarning(const Reader& reader, uint32_t length, WorkerReply* reply) {
  if (length > kLargestMessage) return ReplyOutcome::kMalformed;
  std::string text(length, '\0');
  ReplyOutcome outcome = ReadFully(reader, text.data(), text.size());
  if (outcome != ReplyOutcome::kComplete) return outcome;
  // FreeImage's reader has libtiff read a page's directory more than once;
  // and a reader that repeats itself cannot fill the command's memory.
  text.resize(std::strlen(text.c_str()));
  if (std::find(reply->warnings.begin(), reply->warnings.end(), text) == reply->warnings.end()) {
    reply->warnings.push_back(text);
  }
  return outcome;
}

bool KnownFailure(uint8_t failure, uint8_t cause) {
  return failure >= static_cast<uint8_t>(LoadFailure::kUnknownFormat) &&
         failure <= static_cast<uint8_t>(LoadFailure::kOutOfDescriptors) &&
         cause <= static_cast<uint8_t>(FailureCause::kNoNullDevice);
}

}  // namespace

uint32_t* ScanlineRingTaken(uint8_t* ring) {
  return reinterpret_cast<uint32_t*>(ring + kTakenOffset);
}

uint8_t* ScanlineRingSlot(uint8_t* ring, uint32_t slots, uint32_t part) {
  return ring + kSlotsOffset + part % slots * kPartBytes;
}

size_t ScanlineRingBytes(uint32_t slots) { return kSlotsOffset + slots * kPartBytes; }

LoadFailure SetupFailureFor(int error) {
  return error == EMFILE || error == ENFILE ? LoadFailure::kOutOfDescriptors
                                            : LoadFailure::kOutOfMemory;
}

bool SendLibraryMessage(int descriptor, FREE_IMAGE_FORMAT format_id, const char* message) {
  int32_t format = format_id;
  size_t length = message != nullptr ? std::min<size_t>(std::strlen(message), kLargestMessage) : 0;
  return SendRecord(descriptor, kMessageRecord, &format, sizeof(format), message, length);
}

bool SendLibraryWarning(int descriptor, const char* text) {
  return SendRecord(descriptor, kWarningRecord, text,
                    std::min<size_t>(std::strlen(text), kLargestMessage));
}

bool SendLoadFailure(int descriptor, LoadFailure failure, FailureCause cause) {
  uint8_t reason[2] = {static_cast<uint8_t>(failure), static_cast<uint8_t>(cause)};
  return SendRecord(descriptor, kFailureRecord, reason, sizeof(reason));
}

bool SendPage(int descriptor, uint8_t* ring, const PageHeader& header, uint8_t* pixels,
              size_t pitch, bool in_huge_pages) {
  PageHeader sent = header;
  sent.pixels_follow = pixels != nullptr ? 1 : 0;
  if (!SendRecord(descriptor, kPageRecord, &sent, sizeof(sent))) return false;
  return pixels == nullptr || SendScanlines(descriptor, ring, sent, pixels, pitch, in_huge_pages);
}

bool SendEnd(int descriptor) { return SendRecord(descriptor, kEndRecord, nullptr, 0); }

ReplyOutcome ReadReplyHead(int descriptor, WaitAllowance* allowance, uint64_t largest_pixel_bytes,
                           WorkerReply* reply) {
  Reader reader = {descriptor, allowance};
  for (;;) {
    RecordHead head;
    ReplyOutcome outcome = ReadFully(reader, &head, sizeof(head));
    if (outcome != ReplyOutcome::kComplete) return outcome;
    switch (head.kind) {
      case kMessageRecord:
        outcome = PrintMessage(reader, head.length, reply);
        if (outcome == ReplyOutcome::kComplete) ++reply->messages_printed;
        if (outcome != ReplyOutcome::kComplete) return outcome;
        break;
      case kWarningRecord:
        outcome = KeepWarning(reader, head.length, reply);
        if (outcome != ReplyOutcome::kComplete) return outcome;
        break;
      case kFailureRecord: {
        uint8_t reason[2] = {0, 0};
        if (head.length != sizeof(reason)) return ReplyOutcome::kMalformed;
        outcome = ReadFully(reader, reason, sizeof(reason));
        if (outcome != ReplyOutcome::kComplete) return outcome;
        if (!KnownFailure(reason[0], reason[1])) return ReplyOutcome::kMalformed;
        reply->failure = static_cast<LoadFailure>(reason[0]);
        reply->cause = static_cast<FailureCause>(reason[1]);
        return ReplyOutcome::kComplete;
      }
      case kPageRecord:
        return ReadPageHeader(reader, head.length, largest_pixel_bytes, reply->huge_pages_wanted,
                              &reply->page);
      default:
        // An end record before the failure or the page, or an unknown kind.
        return ReplyOutcome::kMalformed;
    }
  }
}

ReplyOutcome ReadReplyRest(int descriptor, ScanlineRing* ring, WaitAllowance* allowance,
                           WorkerReply* reply, const ScanlineWatcher* watcher, bool more_replies) {
  Reader reader = {descriptor, allowance};
  if (reply->failure == LoadFailure::kNone && reply->page.header.pixels_follow == 1) {
    ReplyOutcome outcome = ReadPixels(reader, ring, reply->page, watcher);
    if (outcome != ReplyOutcome::kComplete) return outcome;
  }
  for (;;) {
    RecordHead head;
    ReplyOutcome outcome = ReadFully(reader, &head, sizeof(head));
    if (outcome != ReplyOutcome::kComplete) return outcome;
    if (head.kind == kEndRecord) {
      if (head.length != 0) return ReplyOutcome::kMalformed;
      return more_replies ? ReplyOutcome::kComplete : ExpectEndOfStream(reader);
    }
    // After the page or the failure only messages and warnings may come.
    if (head.kind == kWarningRecord) {
      outcome = KeepWarning(reader, head.length, reply);
      if (outcome != ReplyOutcome::kComplete) return outcome;
      continue;
    }
    if (head.kind != kMessageRecord) return ReplyOutcome::kMalformed;
    outcome = PrintMessage(reader, head.length, reply);
    if (outcome != ReplyOutcome::kComplete) return outcome;
    ++reply->messages_printed;
  }
}

ReplyOutcome ReadWorkerReply(int descriptor, ScanlineRing* ring, WaitAllowance* allowance,
                             uint64_t largest_pixel_bytes, WorkerReply* reply) {
  ReplyOutcome outcome = ReadReplyHead(descriptor, allowance, largest_pixel_bytes, reply);
  if (outcome != ReplyOutcome::kComplete) return outcome;
  return ReadReplyRest(descriptor, ring, allowance, reply, nullptr);
}

bool MakeScanlineRing(ScanlineRing* ring, uint32_t slots) {
  void* memory = mmap(nullptr, ScanlineRingBytes(slots), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    *ring = {};
    return false;
  }
  *ring = {static_cast<uint8_t*>(memory), slots, 0};
  *SlotCountWord(ring->memory) = slots;
  return true;
}

void KeepRingFromLaterForks(const ScanlineRing& ring) {
  // Cannot fail in a way that matters: a later worker that had it could
  // change another page's bits, never more.
  madvise(ring.memory, ScanlineRingBytes(ring.slots), MADV_DONTFORK);
}

void FreeScanlineRing(ScanlineRing* ring) {
  if (ring->memory != nullptr) munmap(ring->memory, ScanlineRingBytes(ring->slots));
  *ring = {};
}
