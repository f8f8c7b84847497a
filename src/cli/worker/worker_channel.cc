// The records of a worker's reply: how they are sent, and how the command
// reads and checks them.
#include "cli/worker/worker_channel.h"

#include <errno.h>
#include <poll.h>
#include <sys/mman.h>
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
  kEndRecord = 'E',
};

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
constexpr int kMaxGroupScanlines = 256;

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

// The scanlines [first, end) of a group, the last one first.
struct Group {
  size_t first;
  size_t end;
};

// Groups of at most kSendGroupBytes (and one scanline at least), from the top
// of the picture down: group k of a picture of this width and height.
size_t GroupScanlines(size_t width) {
  return std::clamp<size_t>(kSendGroupBytes / std::max<size_t>(width, 1), 1, kMaxGroupScanlines);
}

Group GroupFromTop(size_t height, size_t group_scanlines, size_t k) {
  size_t end = height - k * group_scanlines;
  return {end > group_scanlines ? end - group_scanlines : 0, end};
}

// One iovec per scanline of the group, the last scanline first.
int GroupParts(const Group& group, uint8_t* bits, size_t pitch, size_t width, iovec* parts) {
  int count = 0;
  for (size_t y = group.end; y-- > group.first;) parts[count++] = {bits + y * pitch, width};
  return count;
}

bool SendScanlines(int descriptor, const PageHeader& header, uint8_t* bits, size_t pitch) {
  size_t group_scanlines = GroupScanlines(header.width);
  const uint8_t* kept_to = bits + header.height * pitch;
  for (size_t k = 0; k * group_scanlines < header.height; ++k) {
    Group group = GroupFromTop(header.height, group_scanlines, k);
    iovec parts[kMaxGroupScanlines];
    int count = GroupParts(group, bits, pitch, header.width, parts);
    if (!WriteFully(descriptor, parts, count)) return false;
    kept_to = ReleaseWholePages(bits + group.first * pitch, kept_to);
  }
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
                            ReceivedPage* page) {
  if (length != sizeof(PageHeader)) return ReplyOutcome::kMalformed;
  ReplyOutcome outcome = ReadFully(reader, &page->header, sizeof(PageHeader));
  if (outcome != ReplyOutcome::kComplete) return outcome;
  if (!PlausibleHeader(page->header, largest_pixel_bytes)) return ReplyOutcome::kMalformed;
  if (page->header.pixels_follow == 0) return ReplyOutcome::kComplete;
  page->pixels = AllocatePageMemory(size_t{page->header.width} * page->header.height);
  return page->pixels ? ReplyOutcome::kComplete : ReplyOutcome::kOutOfMemory;
}

ReplyOutcome ReadPixels(const Reader& reader, const ReceivedPage& page,
                        const ScanlineWatcher* watcher) {
  size_t width = page.header.width, height = page.header.height;
  size_t group_scanlines = GroupScanlines(width);
  for (size_t k = 0; k * group_scanlines < height; ++k) {
    Group group = GroupFromTop(height, group_scanlines, k);
    iovec parts[kMaxGroupScanlines];
    int count = GroupParts(group, page.pixels.get(), width, width, parts);
    ReplyOutcome outcome = ReadParts(reader, parts, count);
    if (outcome != ReplyOutcome::kComplete) return outcome;
    if (watcher != nullptr) {
      watcher->arrived(watcher->context, page, static_cast<uint32_t>(group.first));
    }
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

bool SendPage(int descriptor, const PageHeader& header, uint8_t* pixels, size_t pitch) {
  PageHeader sent = header;
  sent.pixels_follow = pixels != nullptr ? 1 : 0;
  if (!SendRecord(descriptor, kPageRecord, &sent, sizeof(sent))) return false;
  return pixels == nullptr || SendScanlines(descriptor, sent, pixels, pitch);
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
        return ReadPageHeader(reader, head.length, largest_pixel_bytes, &reply->page);
      default:
        // An end record before the failure or the page, or an unknown kind.
        return ReplyOutcome::kMalformed;
    }
  }
}

ReplyOutcome ReadReplyRest(int descriptor, WaitAllowance* allowance, WorkerReply* reply,
                           const ScanlineWatcher* watcher, bool more_replies) {
  Reader reader = {descriptor, allowance};
  if (reply->failure == LoadFailure::kNone && reply->page.header.pixels_follow == 1) {
    ReplyOutcome outcome = ReadPixels(reader, reply->page, watcher);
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

ReplyOutcome ReadWorkerReply(int descriptor, WaitAllowance* allowance, uint64_t largest_pixel_bytes,
                             WorkerReply* reply) {
  ReplyOutcome outcome = ReadReplyHead(descriptor, allowance, largest_pixel_bytes, reply);
  if (outcome != ReplyOutcome::kComplete) return outcome;
  return ReadReplyRest(descriptor, allowance, reply, nullptr);
}
