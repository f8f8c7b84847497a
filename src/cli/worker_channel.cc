// The records of a worker's reply: how they are sent, and how the command
// reads and checks them.
#include "cli/worker_channel.h"

#include <errno.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/library_messages.h"

namespace {

// A reply travels as records, each a RecordHead and then length bytes; a page's scanlines follow
// its record raw and are not counted in that length. The Send functions put a record together in
// SendRecord, and WriteFully pushes it out whole. On the other side ReadWorkerReply takes one head
// after another and does all its reading through ReadFully, under one deadline for the whole
// reply. It accepts messages anywhere before the end record, exactly one failure or page, then the
// end record and the end of the stream. The senders keep no state, so that order is their caller's
// to keep.
enum RecordKind : uint8_t {
  kMessageRecord = 'M',
  kFailureRecord = 'F',
  kPageRecord = 'P',
  kEndRecord = 'E',
};

// Sent as it lies in memory, so both ends must share layout and byte order: 1 + 3 + 4 bytes, with
// reserved filling what would otherwise be padding. The reader does not look at reserved.
struct RecordHead {
  uint8_t kind;
  uint8_t reserved[3];
  uint32_t length;  // bytes of the record that follow the head
};

// Longer messages are cut: FreeImage's are a line or two.
constexpr uint32_t kLargestMessage = 64 * 1024;
// Scanlines go out in groups of this many bytes at most, and what has gone
// out is released after each group.
constexpr size_t kSendGroupBytes = 1 << 20;
// Also the size of the iovec array on SendScanlines' stack, and well below the 1024 parts that
// Linux takes in one writev.
constexpr int kMaxGroupScanlines = 256;

// Uses up the caller's parts as it goes: after a short write the parts already sent are dropped
// and the next one is trimmed. With parts of 8, 4 and 10 bytes and 10 written, the first goes, and
// the second has 2 bytes left to send.
bool WriteFully(int descriptor, iovec* parts, int count) {
  while (count > 0) {
    ssize_t written = writev(descriptor, parts, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    size_t left = static_cast<size_t>(written);
    // The comparison also drops empty parts once left is 0. Otherwise the end record, of 8, 0 and
    // 0 bytes, would go round again for a writev of nothing, whose result of 0 counts as a
    // failure.
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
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

// Gives the whole memory pages inside [begin, end) back to the system; the
// bytes there read as zero afterwards, which is why nothing reads them again.
void ReleaseSent(const uint8_t* begin, const uint8_t* end) {
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // The start is rounded up and the end down, so that no byte outside the range is lost. With
  // pages of 4096 bytes, 5000 to 13000 becomes 8192 to 12288, one page.
  uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page;
  uintptr_t last = reinterpret_cast<uintptr_t>(end) / page * page;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

bool SendScanlines(int descriptor, const PageHeader& header, const uint8_t* bits, size_t pitch) {
  size_t width = header.width;
  // A width of 10000 gives groups of 104 scanlines, a width of 2480 would give 422 and is held to
  // 256, and a scanline longer than a group still goes out, alone.
  size_t group =
      std::clamp<size_t>(kSendGroupBytes / std::max<size_t>(width, 1), 1, kMaxGroupScanlines);
  const uint8_t* released = bits;
  for (size_t y = 0; y < header.height; y += group) {
    size_t count = std::min<size_t>(group, header.height - y);
    iovec parts[kMaxGroupScanlines];
    for (size_t k = 0; k < count; ++k) {
      parts[k] = {const_cast<uint8_t*>(bits + (y + k) * pitch), width};
    }
    if (!WriteFully(descriptor, parts, static_cast<int>(count))) return false;
    const uint8_t* sent_to = bits + (y + count) * pitch;
    // Only after WriteFully has returned: by then the socket has its own copy of the bytes.
    ReleaseSent(released, sent_to);
    released = sent_to;
  }
  return true;
}

// Reading with a deadline: every wait is a poll that ends at the deadline.
struct Reader {
  int descriptor;
  timespec deadline;
};

// Reads exactly size bytes. kComplete, kCutShort or kTimedOut.
ReplyOutcome ReadFully(const Reader& reader, void* buffer, size_t size) {
  char* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    pollfd ready = {reader.descriptor, POLLIN, 0};
    // Worked out afresh on each pass, so that neither a signal nor a worker that sends a byte at a
    // time can stretch the deadline.
    int waiting = MillisecondsLeft(reader.deadline);
    int polled = poll(&ready, 1, waiting);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return ReplyOutcome::kCutShort;
    if (polled == 0) return ReplyOutcome::kTimedOut;
    ssize_t got = read(reader.descriptor, bytes, size);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return ReplyOutcome::kCutShort;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return ReplyOutcome::kComplete;
}

// After the end record the stream must end too: one more byte is a lie.
ReplyOutcome ExpectEndOfStream(const Reader& reader) {
  char extra;
  ReplyOutcome outcome = ReadFully(reader, &extra, 1);
  // ReadFully reports the end of the stream as kCutShort, which here is the wanted result. A
  // timeout is passed on as it is.
  if (outcome == ReplyOutcome::kCutShort) return ReplyOutcome::kComplete;
  return outcome == ReplyOutcome::kComplete ? ReplyOutcome::kMalformed : outcome;
}

// The product is taken in 64 bits, where two 32-bit factors cannot overflow: 70000 x 70000 is
// 4900000000, which would wrap in 32 bits and could pass for a small page.
bool PlausibleHeader(const PageHeader& header, uint64_t largest_pixel_bytes) {
  if (header.page_count == 0 || header.width == 0 || header.height == 0) return false;
  if (header.pixels_follow > 1 || header.grey_ramp > 1) return false;
  return header.pixels_follow == 0 || uint64_t{header.width} * header.height <= largest_pixel_bytes;
}

ReplyOutcome ReadPage(const Reader& reader, uint32_t length, uint64_t largest_pixel_bytes,
                      ReceivedPage* page) {
  if (length != sizeof(PageHeader)) return ReplyOutcome::kMalformed;
  ReplyOutcome outcome = ReadFully(reader, &page->header, sizeof(PageHeader));
  if (outcome != ReplyOutcome::kComplete) return outcome;
  if (!PlausibleHeader(page->header, largest_pixel_bytes)) return ReplyOutcome::kMalformed;
  if (page->header.pixels_follow == 0) return ReplyOutcome::kComplete;
  size_t bytes = size_t{page->header.width} * page->header.height;
  page->pixels = AllocatePageMemory(bytes);
  // The pixels are then still unread in the stream, so no further record can be read from it;
  // ReadWorkerReply stops at this outcome.
  if (!page->pixels) return ReplyOutcome::kOutOfMemory;
  return ReadFully(reader, page->pixels.get(), bytes);
}

ReplyOutcome PrintMessage(const Reader& reader, uint32_t length) {
  // Checked before the string is allocated, so that a false length cannot claim more than 64 KiB
  // of text. A length of just 4 is an empty message.
  if (length < sizeof(int32_t) || length > sizeof(int32_t) + kLargestMessage) {
    return ReplyOutcome::kMalformed;
  }
  int32_t format_id;
  ReplyOutcome outcome = ReadFully(reader, &format_id, sizeof(format_id));
  if (outcome != ReplyOutcome::kComplete) return outcome;
  std::string message(length - sizeof(int32_t), '\0');
  outcome = ReadFully(reader, message.data(), message.size());
  if (outcome != ReplyOutcome::kComplete) return outcome;
  ReportLibraryMessage(static_cast<FREE_IMAGE_FORMAT>(format_id), message.c_str());
  return ReplyOutcome::kComplete;
}

// Works on the raw bytes, before they are cast to the enums. A failure of kNone is refused, since
// a failure record must name one, while a cause of kUnknown is accepted.
bool KnownFailure(uint8_t failure, uint8_t cause) {
  return failure >= static_cast<uint8_t>(LoadFailure::kUnknownFormat) &&
         failure <= static_cast<uint8_t>(LoadFailure::kOutOfDescriptors) &&
         cause <= static_cast<uint8_t>(FailureCause::kNoSuchPage);
}

}  // namespace

// A deadline at 10.2 s seen at 9.9 s gives 1000 - 700 = 300. One that has passed gives 0, because
// poll would take a negative timeout as no limit at all.
int MillisecondsLeft(const timespec& deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long left = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000 +
                   (deadline.tv_nsec - now.tv_nsec) / 1000000;
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

LoadFailure SetupFailureFor(int error) {
  return error == EMFILE || error == ENFILE ? LoadFailure::kOutOfDescriptors
                                            : LoadFailure::kOutOfMemory;
}

bool SendLibraryMessage(int descriptor, FREE_IMAGE_FORMAT format_id, const char* message) {
  int32_t format = format_id;
  // A null message goes out as an empty one.
  size_t length = message != nullptr ? std::min<size_t>(std::strlen(message), kLargestMessage) : 0;
  return SendRecord(descriptor, kMessageRecord, &format, sizeof(format), message, length);
}

bool SendLoadFailure(int descriptor, LoadFailure failure, FailureCause cause) {
  uint8_t reason[2] = {static_cast<uint8_t>(failure), static_cast<uint8_t>(cause)};
  return SendRecord(descriptor, kFailureRecord, reason, sizeof(reason));
}

bool SendPage(int descriptor, const PageHeader& header, const uint8_t* pixels, size_t pitch) {
  PageHeader sent = header;
  // Set from pixels whatever the caller's header says, so that the header cannot announce bytes
  // that do not follow.
  sent.pixels_follow = pixels != nullptr ? 1 : 0;
  if (!SendRecord(descriptor, kPageRecord, &sent, sizeof(sent))) return false;
  return pixels == nullptr || SendScanlines(descriptor, sent, pixels, pitch);
}

bool SendEnd(int descriptor) { return SendRecord(descriptor, kEndRecord, nullptr, 0); }

ReplyOutcome ReadWorkerReply(int descriptor, const timespec& deadline, uint64_t largest_pixel_bytes,
                             WorkerReply* reply) {
  Reader reader = {descriptor, deadline};
  // True once a failure or a page has come: a second one is then malformed, and so is an end
  // record before it.
  bool decided = false;
  for (;;) {
    RecordHead head;
    ReplyOutcome outcome = ReadFully(reader, &head, sizeof(head));
    if (outcome != ReplyOutcome::kComplete) return outcome;
    switch (head.kind) {
      case kMessageRecord:
        outcome = PrintMessage(reader, head.length);
        if (outcome == ReplyOutcome::kComplete) ++reply->messages_printed;
        break;
      case kFailureRecord: {
        uint8_t reason[2] = {0, 0};
        if (decided || head.length != sizeof(reason)) return ReplyOutcome::kMalformed;
        outcome = ReadFully(reader, reason, sizeof(reason));
        if (outcome != ReplyOutcome::kComplete) return outcome;
        if (!KnownFailure(reason[0], reason[1])) return ReplyOutcome::kMalformed;
        reply->failure = static_cast<LoadFailure>(reason[0]);
        reply->cause = static_cast<FailureCause>(reason[1]);
        decided = true;
        break;
      }
      case kPageRecord:
        if (decided) return ReplyOutcome::kMalformed;
        outcome = ReadPage(reader, head.length, largest_pixel_bytes, &reply->page);
        decided = true;
        break;
      case kEndRecord:
        if (head.length != 0 || !decided) return ReplyOutcome::kMalformed;
        return ExpectEndOfStream(reader);
      default:
        return ReplyOutcome::kMalformed;
    }
    if (outcome != ReplyOutcome::kComplete) return outcome;
  }
}
