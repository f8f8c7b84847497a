// The command's check of a worker's reply: a whole, truthful reply is
// taken, and every lie, cut or record out of place is refused before a pixel
// is stored; the pixels, through the ring, are what the worker had when it
// said they were in, whatever it does with the ring before or after.
#include "cli/worker/worker_channel.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/test_bitmaps.h"

namespace {

// Records as the worker lays them out: kind, three zero bytes, the length of
// what follows in host order, then that many bytes.
std::string Record(char kind, const std::string& body) {
  std::string record(1, kind);
  record += std::string(3, '\0');
  uint32_t length = static_cast<uint32_t>(body.size());
  record += std::string(reinterpret_cast<const char*>(&length), sizeof(length));
  return record + body;
}

// The page header's fields in their order: type, depth, colour type, grey
// ramp, whether pixels follow, width, height, resolutions, page count, the
// damaged page and whether every directory is a page; whether four numbers
// were chosen, the window, the bounds, the sensitivity, the despeckle area,
// whether the windows are centred.
std::string Header(uint32_t type, uint32_t bits, uint32_t width, uint32_t height,
                   uint32_t page_count, uint32_t pixels_follow = 1, uint32_t dots_x = 3780,
                   uint32_t dots_y = 3781, uint32_t parameters_chosen = 0, double sensitivity = 0,
                   uint32_t damaged_page = 0, uint32_t directories_are_pages = 0,
                   uint32_t centred = 0) {
  uint32_t fields[] = {type,
                       bits,
                       FIC_MINISBLACK,
                       1,
                       pixels_follow,
                       width,
                       height,
                       dots_x,
                       dots_y,
                       page_count,
                       damaged_page,
                       directories_are_pages,
                       parameters_chosen,
                       131,
                       0,
                       170};
  return std::string(reinterpret_cast<const char*>(fields), sizeof(fields)) +
         std::string(reinterpret_cast<const char*>(&sensitivity), sizeof(sensitivity)) +
         std::string(4, '\0') +
         std::string(reinterpret_cast<const char*>(&centred), sizeof(centred));
}

// The record that says the part whose lowest whole scanline is lowest is in.
std::string Part(uint32_t lowest) {
  return Record('S', std::string(reinterpret_cast<const char*>(&lowest), sizeof(lowest)));
}

// A page small enough to come in one part, its pixels being whatever is in
// the ring.
std::string Page(uint32_t width, uint32_t height, uint32_t page_count) {
  return Record('P', Header(FIT_BITMAP, 8, width, height, page_count)) + Part(0);
}

std::string Failure(uint8_t reason, uint8_t cause = 0) {
  return Record('F', std::string(1, char(reason)) + std::string(1, char(cause)));
}
const std::string kEnd = Record('E', "");

std::string Message(int32_t format_id, const std::string& text) {
  return Record('M', std::string(reinterpret_cast<const char*>(&format_id), 4) + text);
}

struct Outcome {
  ReplyOutcome outcome;
  WorkerReply reply;
  std::string printed;
};

// An 8-bit grey page's header, with pixels to follow.
PageHeader GreyHeader(uint32_t width, uint32_t height, uint32_t page_count) {
  PageHeader header = {};
  header.image_type = FIT_BITMAP;
  header.bits_per_pixel = 8;
  header.color_type = FIC_MINISBLACK;
  header.grey_ramp = 1;
  header.width = width;
  header.height = height;
  header.page_count = page_count;
  return header;
}

// A ring of the command's, given back at the end of the test.
struct TestRing {
  ScanlineRing ring;
  TestRing() { EXPECT_TRUE(MakeScanlineRing(&ring)); }
  ~TestRing() { FreeScanlineRing(&ring); }
};

// Sends bytes from a second socket end, closed afterwards unless keep_open,
// and reads them as the command would, allowing it `seconds` of waiting.
Outcome Read(const std::string& bytes, bool keep_open = false, double seconds = 5,
             uint64_t largest = 1 << 20, bool hold_messages = false) {
  int ends[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  EXPECT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  if (!keep_open) close(ends[1]);
  WaitAllowance allowance = {seconds};
  TestRing ring;
  Outcome result;
  result.reply.hold_messages = hold_messages;
  testing::internal::CaptureStdout();
  result.outcome = ReadWorkerReply(ends[0], &ring.ring, &allowance, largest, &result.reply);
  result.printed = testing::internal::GetCapturedStdout();
  close(ends[0]);
  if (keep_open) close(ends[1]);
  return result;
}

TEST(WorkerReply, TakesAWholeTruthfulReply) {
  Outcome one =
      Read(Message(FIF_PNG, "first 100%") + Page(3, 2, 4) + Message(FIF_PNG, "after") + kEnd);
  ASSERT_EQ(one.outcome, ReplyOutcome::kComplete);
  EXPECT_EQ(one.printed, "\n*** PNG Format\nfirst 100% ***\n\n*** PNG Format\nafter ***\n");
  EXPECT_EQ(one.reply.messages_printed, 2u);
  const PageHeader& header = one.reply.page.header;
  EXPECT_EQ(header.width, 3u);
  EXPECT_EQ(header.height, 2u);
  EXPECT_EQ(header.dots_per_meter_x, 3780u);
  EXPECT_EQ(header.dots_per_meter_y, 3781u);
  EXPECT_EQ(header.page_count, 4u);  // the file has more pages than this one
  EXPECT_TRUE(one.reply.page.pixels);

  // A message of no format, as FreeImage's own functions raise them, and one
  // of its last format.
  Outcome ends = Read(Message(FIF_UNKNOWN, "none") + Message(FreeImage_GetFIFCount() - 1, "last") +
                      Failure(3, 6) + kEnd);
  ASSERT_EQ(ends.outcome, ReplyOutcome::kComplete);
  EXPECT_EQ(ends.reply.messages_printed, 2u);

  // libtiff's warnings are kept for the command to print, each text once
  // however often the reader repeats it, and are not the library's messages.
  Outcome warned =
      Read(Record('W', "a: one") + Record('P', Header(FIT_BITMAP, 24, 5, 5, 6, 0, 1, 1, 0, 0, 4)) +
           Record('W', "a: one") + Record('W', "b: two") + kEnd);
  ASSERT_EQ(warned.outcome, ReplyOutcome::kComplete);
  EXPECT_EQ(warned.printed, "");
  EXPECT_EQ(warned.reply.messages_printed, 0u);
  EXPECT_EQ(warned.reply.warnings, (std::vector<std::string>{"a: one", "b: two"}));
  EXPECT_EQ(warned.reply.page.header.damaged_page, 4u);

  Outcome failed = Read(Message(FIF_PNG, "bad") + Failure(3, 6) + kEnd);
  ASSERT_EQ(failed.outcome, ReplyOutcome::kComplete);
  EXPECT_EQ(failed.reply.failure, LoadFailure::kLoadFailed);
  EXPECT_EQ(failed.reply.cause, FailureCause::kDamaged);
  EXPECT_FALSE(failed.reply.page.pixels);

  // A picture of another kind comes without pixels; the command's gate, not
  // the channel, refuses it.
  Outcome colour = Read(Record('P', Header(FIT_BITMAP, 24, 5, 5, 1, 0)) + kEnd);
  ASSERT_EQ(colour.outcome, ReplyOutcome::kComplete);
  EXPECT_EQ(colour.reply.page.header.bits_per_pixel, 24u);
  EXPECT_FALSE(colour.reply.page.pixels);
}

TEST(WorkerReply, HeldMessagesAreKeptInTheirOrderAndCountedNotPrinted) {
  Outcome held = Read(Message(FIF_PNG, "first") + Message(FIF_UNKNOWN, "second") + Page(2, 1, 1) +
                          Message(FIF_TIFF, "after") + kEnd,
                      false, 5, 1 << 20, true);
  ASSERT_EQ(held.outcome, ReplyOutcome::kComplete);
  EXPECT_EQ(held.printed, "");
  EXPECT_EQ(held.reply.messages_printed, 3u);
  const std::vector<HeldMessage>& messages = held.reply.held_messages;
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].format_id, FIF_PNG);
  EXPECT_EQ(messages[0].text, "first");
  EXPECT_EQ(messages[1].format_id, FIF_UNKNOWN);
  EXPECT_EQ(messages[1].text, "second");
  EXPECT_EQ(messages[2].format_id, FIF_TIFF);
  EXPECT_EQ(messages[2].text, "after");
}

TEST(WorkerReply, RefusesEveryMalformedReply) {
  const struct {
    const char* what;
    std::string bytes;
    ReplyOutcome outcome;
  } cases[] = {
      {"a header cut short",
       Record('P', Header(FIT_BITMAP, 8, 3, 2, 1).substr(0, 20)) + Part(0) + kEnd,
       ReplyOutcome::kMalformed},
      {"a header too long", Record('P', Header(FIT_BITMAP, 8, 3, 2, 1) + "!") + Part(0) + kEnd,
       ReplyOutcome::kMalformed},
      {"fewer pixels than the header claims",
       Record('P', Header(FIT_BITMAP, 8, 1024, 512, 1)) + Part(256), ReplyOutcome::kCutShort},
      {"more pixels than the header claims", Page(3, 2, 1) + Part(0) + kEnd,
       ReplyOutcome::kMalformed},
      {"a part that names another scanline than its own",
       Record('P', Header(FIT_BITMAP, 8, 1024, 512, 1)) + Part(255) + Part(0) + kEnd,
       ReplyOutcome::kMalformed},
      {"a part said to be in twice",
       Record('P', Header(FIT_BITMAP, 8, 1024, 512, 1)) + Part(256) + Part(256) + kEnd,
       ReplyOutcome::kMalformed},
      {"the parts out of their order",
       Record('P', Header(FIT_BITMAP, 8, 1024, 512, 1)) + Part(0) + Part(256) + kEnd,
       ReplyOutcome::kMalformed},
      {"a part record of another length",
       Record('P', Header(FIT_BITMAP, 8, 3, 2, 1)) + Record('S', "\0\0\0\0\0") + kEnd,
       ReplyOutcome::kMalformed},
      {"a message between two parts",
       Record('P', Header(FIT_BITMAP, 8, 1024, 512, 1)) + Part(256) + Message(FIF_PNG, "x") +
           Part(0) + kEnd,
       ReplyOutcome::kMalformed},
      {"the end before the last part",
       Record('P', Header(FIT_BITMAP, 8, 1024, 512, 1)) + Part(256) + kEnd,
       ReplyOutcome::kMalformed},
      {"a part of a page without pixels",
       Record('P', Header(FIT_BITMAP, 24, 5, 5, 1, 0)) + Part(0) + kEnd, ReplyOutcome::kMalformed},
      {"a part before any page", Part(0) + Page(1, 1, 1) + kEnd, ReplyOutcome::kMalformed},
      {"more pixels than the worker could hold",
       Record('P', Header(FIT_BITMAP, 8, 100000, 100000, 1)), ReplyOutcome::kMalformed},
      {"a product that wraps 32 bits", Record('P', Header(FIT_BITMAP, 8, 65536, 65536, 1)),
       ReplyOutcome::kMalformed},
      {"no width", Record('P', Header(FIT_BITMAP, 8, 0, 5, 1)) + kEnd, ReplyOutcome::kMalformed},
      {"no pages in the file", Record('P', Header(FIT_BITMAP, 8, 1, 1, 0)) + "x" + kEnd,
       ReplyOutcome::kMalformed},
      {"a pixel flag that is neither", Record('P', Header(FIT_BITMAP, 8, 1, 1, 1, 2)) + "x" + kEnd,
       ReplyOutcome::kMalformed},
      {"a flag for chosen numbers that is neither",
       Record('P', Header(FIT_BITMAP, 8, 1, 1, 1, 1, 3780, 3780, 2)) + "x" + kEnd,
       ReplyOutcome::kMalformed},
      {"a chosen sensitivity that is not a number",
       Record('P', Header(FIT_BITMAP, 8, 1, 1, 1, 1, 3780, 3780, 1, std::nan(""))) + "x" + kEnd,
       ReplyOutcome::kMalformed},
      {"a damaged page beyond the page count",
       Record('P', Header(FIT_BITMAP, 8, 1, 1, 3, 1, 3780, 3780, 0, 0, 4)) + "x" + kEnd,
       ReplyOutcome::kMalformed},
      {"the page itself damaged",
       Record('P', Header(FIT_BITMAP, 8, 1, 1, 3, 1, 3780, 3780, 0, 0, 1)) + "x" + kEnd,
       ReplyOutcome::kMalformed},
      {"a flag for the directories that is neither",
       Record('P', Header(FIT_BITMAP, 8, 1, 1, 1, 1, 3780, 3780, 0, 0, 0, 7)) + "x" + kEnd,
       ReplyOutcome::kMalformed},
      {"a warning that claims a megabyte",
       Record('W', "").substr(0, 4) + std::string("\0\0\x10\0", 4), ReplyOutcome::kMalformed},
      {"a centred flag that is neither",
       Record('P', Header(FIT_BITMAP, 8, 1, 1, 1, 1, 3780, 3780, 1, -1.0, 0, 0, 2)) + "x" + kEnd,
       ReplyOutcome::kMalformed},
      {"a second page", Page(1, 1, 2) + Page(1, 1, 2) + kEnd, ReplyOutcome::kMalformed},
      {"a page after a failure", Failure(3) + Page(1, 1, 1) + kEnd, ReplyOutcome::kMalformed},
      {"a failure after a page", Page(1, 1, 1) + Failure(3) + kEnd, ReplyOutcome::kMalformed},
      {"two failures", Failure(3) + Failure(1) + kEnd, ReplyOutcome::kMalformed},
      {"an unknown failure", Failure(99) + kEnd, ReplyOutcome::kMalformed},
      {"an unknown cause", Failure(3, 99) + kEnd, ReplyOutcome::kMalformed},
      {"no failure at all", Failure(0) + kEnd, ReplyOutcome::kMalformed},
      {"a failure without its cause", Record('F', std::string(1, '\3')) + kEnd,
       ReplyOutcome::kMalformed},
      {"an end with nothing before it", kEnd, ReplyOutcome::kMalformed},
      {"an end with a body", Page(1, 1, 1) + Record('E', "?"), ReplyOutcome::kMalformed},
      {"bytes after the end", Page(1, 1, 1) + kEnd + "z", ReplyOutcome::kMalformed},
      {"an unknown record", Record('Z', "") + Page(1, 1, 1) + kEnd, ReplyOutcome::kMalformed},
      {"a message without its format", Record('M', "ab") + Failure(3) + kEnd,
       ReplyOutcome::kMalformed},
      {"a message that claims a megabyte",
       Record('M', "abcd").substr(0, 4) + std::string("\0\0\x10\0", 4), ReplyOutcome::kMalformed},
      {"a message from a format FreeImage does not have",
       Message(FreeImage_GetFIFCount(), "x") + Failure(3) + kEnd, ReplyOutcome::kMalformed},
      {"a message from a format below none", Message(-2, "x") + Failure(3) + kEnd,
       ReplyOutcome::kMalformed},
      {"a message from a format far out", Message(1 << 30, "x") + Failure(3) + kEnd,
       ReplyOutcome::kMalformed},
      {"no end", Page(1, 1, 1), ReplyOutcome::kCutShort},
      {"nothing", "", ReplyOutcome::kCutShort},
      {"half a record head", std::string("P\0\0", 3), ReplyOutcome::kCutShort},
  };
  for (const auto& c : cases) {
    Outcome result = Read(c.bytes);
    EXPECT_EQ(result.outcome, c.outcome) << c.what;
  }
}

TEST(WorkerReply, GivesUpWhenTheAllowanceIsSpent) {
  // A worker that sends half a page and then nothing, its socket still open.
  Outcome result = Read(Record('P', Header(FIT_BITMAP, 8, 10, 10, 1)) + "Sx", true, 0.2);
  EXPECT_EQ(result.outcome, ReplyOutcome::kTimedOut);
}

void SleepAfterScanlines(void* context, const ReceivedPage&, uint32_t) {
  ++*static_cast<int*>(context);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

TEST(WorkerReply, TheAllowanceCountsOnlyTheWaits) {
  // Four groups of scanlines, sent as fast as they are read; the reader
  // spends 150 ms after each, 600 ms in all, on an allowance of 300 ms.
  constexpr uint32_t kWidth = 4096, kHeight = 1024;
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight, 7);
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  TestRing ring;
  std::thread worker([&] {
    SendPage(ends[1], ring.ring.memory, GreyHeader(kWidth, kHeight, 1), pixels.data(), kWidth);
    SendEnd(ends[1]);
    close(ends[1]);
  });
  WaitAllowance allowance = {0.3};
  WorkerReply reply;
  int groups = 0;
  ScanlineWatcher watcher = {SleepAfterScanlines, &groups};
  ReplyOutcome head = ReadReplyHead(ends[0], &allowance, uint64_t{1} << 30, &reply);
  ReplyOutcome rest = head == ReplyOutcome::kComplete
                          ? ReadReplyRest(ends[0], &ring.ring, &allowance, &reply, &watcher)
                          : head;
  worker.join();
  close(ends[0]);
  EXPECT_EQ(rest, ReplyOutcome::kComplete);
  EXPECT_EQ(groups, 4);
  EXPECT_GT(allowance.seconds_left, 0);
}

TEST(WorkerReply, WhatIsSentIsWhatIsReceived) {
  // The worker's sending side against the command's reading side, through a
  // real bitmap whose pitch is wider than its width.
  std::vector<uint8_t> values(13 * 5);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(i * 7);
  BitmapHandle bitmap = MakeGreyBitmap(13, 5, values);
  FreeImage_SetDotsPerMeterX(bitmap.get(), 11811);
  FreeImage_SetDotsPerMeterY(bitmap.get(), 5906);
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  ASSERT_TRUE(SendLibraryMessage(ends[1], FIF_BMP, "note"));
  PageHeader header = {FIT_BITMAP, 8,   FIC_MINISBLACK, 1, 0, 13, 5, 11811, 5906, 1, 0, 0, 1, 61,
                       4,          200, -1.25,          9, 1};
  TestRing ring;
  ASSERT_TRUE(SendPage(ends[1], ring.ring.memory, header, FreeImage_GetBits(bitmap.get()),
                       FreeImage_GetPitch(bitmap.get())));
  ASSERT_TRUE(SendEnd(ends[1]));
  close(ends[1]);
  WaitAllowance allowance = {5};
  WorkerReply reply;
  testing::internal::CaptureStdout();
  ASSERT_EQ(ReadWorkerReply(ends[0], &ring.ring, &allowance, 1 << 20, &reply),
            ReplyOutcome::kComplete);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n*** BMP Format\nnote ***\n");
  close(ends[0]);
  EXPECT_EQ(reply.page.header.dots_per_meter_x, 11811u);
  EXPECT_EQ(reply.page.header.dots_per_meter_y, 5906u);
  EXPECT_EQ(reply.page.header.pixels_follow, 1u);
  EXPECT_EQ(reply.page.header.parameters_chosen, 1u);
  EXPECT_EQ(reply.page.header.region_size, 61);
  EXPECT_EQ(reply.page.header.lower_bound, 4);
  EXPECT_EQ(reply.page.header.upper_bound, 200);
  EXPECT_EQ(reply.page.header.sensitivity, -1.25);
  EXPECT_EQ(reply.page.header.despeckle_area, 9u);
  EXPECT_EQ(reply.page.header.centred, 1u);
  EXPECT_EQ(std::vector<uint8_t>(reply.page.pixels.get(), reply.page.pixels.get() + 65), values);
}

// What the watcher sees of a page coming through the ring: every call, the
// scanlines from the lowest it names up hold their values, and no byte below
// them has arrived yet (the command's memory is zeroed), as the command's
// decision, which moves memory to where the scanlines arrive next, needs.
struct ArrivalCheck {
  uint32_t width;
  uint32_t height;
  uint8_t (*value)(uint64_t x, uint64_t y);
  uint32_t told;
  std::string fault;
};

void CheckArrival(void* context, const ReceivedPage& page, uint32_t lowest) {
  ArrivalCheck& check = *static_cast<ArrivalCheck*>(context);
  const uint8_t* pixels = page.pixels.get();
  uint64_t width = check.width;
  if (lowest >= check.told && check.fault.empty()) check.fault = "not lower than before";
  for (uint64_t y = lowest; y < check.told && check.fault.empty(); ++y) {
    for (uint64_t x = 0; x < width; ++x) {
      if (pixels[y * width + x] != check.value(x, y)) {
        check.fault = "scanline " + std::to_string(y) + " told before it was whole";
        break;
      }
    }
  }
  for (uint64_t at = 0; at < lowest * width && check.fault.empty(); ++at) {
    if (pixels[at] != 0) check.fault = "a byte below the scanlines told arrived";
  }
  check.told = lowest;
}

uint8_t Pattern(uint64_t x, uint64_t y) { return static_cast<uint8_t>((x * 7 + y * 13) % 251 + 1); }

TEST(ScanlineRing, PagesOfEveryShapeArriveWholeAndInOrderPageAfterPage) {
  // Many parts, more than the ring's slots (the worker waits for them to be
  // taken); scanlines wider than a slot, in pieces; a narrow page; one pixel.
  // Two pages of each through the same ring, as a run's worker sends them,
  // the bitmap's pitch wider than its width.
  const struct {
    uint32_t width, height;
  } shapes[] = {{4096, 4096}, {(1u << 20) + (1u << 19) + 1, 3}, {620, 877}, {1, 1}};
  for (const auto& shape : shapes) {
    size_t pitch = size_t{shape.width} + 5;
    std::vector<uint8_t> bitmap(pitch * shape.height);
    for (uint64_t y = 0; y < shape.height; ++y) {
      for (uint64_t x = 0; x < shape.width; ++x) bitmap[y * pitch + x] = Pattern(x, y);
    }
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    TestRing ring;
    std::thread worker([&] {
      for (int page = 0; page < 2; ++page) {
        // The worker gives back what it has sent: each page from a copy.
        std::vector<uint8_t> sent = bitmap;
        if (!SendPage(ends[1], ring.ring.memory, GreyHeader(shape.width, shape.height, 2),
                      sent.data(), pitch) ||
            !SendEnd(ends[1])) {
          break;
        }
      }
      close(ends[1]);
    });
    for (int page = 0; page < 2; ++page) {
      WaitAllowance allowance = {20};
      WorkerReply reply;
      ASSERT_EQ(ReadReplyHead(ends[0], &allowance, uint64_t{1} << 30, &reply),
                ReplyOutcome::kComplete);
      ArrivalCheck check = {shape.width, shape.height, Pattern, shape.height, ""};
      ScanlineWatcher watcher = {CheckArrival, &check};
      ASSERT_EQ(ReadReplyRest(ends[0], &ring.ring, &allowance, &reply, &watcher, page == 0),
                ReplyOutcome::kComplete)
          << shape.width << " x " << shape.height << " page " << page;
      EXPECT_EQ(check.fault, "") << shape.width << " x " << shape.height << " page " << page;
      EXPECT_EQ(check.told, 0u);
      const uint8_t* pixels = reply.page.pixels.get();
      size_t wrong = 0;
      for (uint64_t y = 0; y < shape.height; ++y) {
        for (uint64_t x = 0; x < shape.width; ++x) {
          wrong += pixels[y * shape.width + x] != Pattern(x, y) ? 1 : 0;
        }
      }
      EXPECT_EQ(wrong, 0u) << shape.width << " x " << shape.height << " page " << page;
    }
    worker.join();
    close(ends[0]);
  }
}

// Waits, as a worker would, until the command has taken out this many parts.
void WaitForTaken(uint8_t* ring, uint32_t parts) {
  while (__atomic_load_n(ScanlineRingTaken(ring), __ATOMIC_ACQUIRE) < parts) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

TEST(ScanlineRing, WhatAWorkerDoesToTheRingChangesOnlyThePixelsItSaidWereIn) {
  // A hostile worker of eight parts of 256 scanlines: it writes each part,
  // says it is in, and once the command has taken it out scribbles over its
  // slot; before saying part 2 is in, it gives the whole ring back to the
  // system, as a worker that tried to pull it from under the command would.
  // The command sees each part as it was when said to be in (part 2 as zeros),
  // and nothing faults.
  constexpr uint32_t kWidth = 4096, kHeight = 2048, kParts = 8;
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  TestRing ring;
  uint8_t* memory = ring.ring.memory;
  std::thread worker([&] {
    std::string head = Record('P', Header(FIT_BITMAP, 8, kWidth, kHeight, 1));
    send(ends[1], head.data(), head.size(), MSG_NOSIGNAL);
    for (uint32_t k = 0; k < kParts; ++k) {
      uint8_t* slot = ScanlineRingSlot(memory, kScanlineRingSlots, k);
      std::memset(slot, static_cast<int>(k + 1), size_t{256} * kWidth);
      if (k == 2) madvise(memory, ScanlineRingBytes(kScanlineRingSlots), MADV_REMOVE);
      std::string part = Part(kHeight - 256 * (k + 1));
      send(ends[1], part.data(), part.size(), MSG_NOSIGNAL);
      WaitForTaken(memory, k + 1);
      std::memset(slot, 0xEE, size_t{256} * kWidth);
    }
    send(ends[1], kEnd.data(), kEnd.size(), MSG_NOSIGNAL);
    close(ends[1]);
  });
  WaitAllowance allowance = {20};
  WorkerReply reply;
  ReplyOutcome outcome = ReadWorkerReply(ends[0], &ring.ring, &allowance, 1 << 30, &reply);
  worker.join();
  close(ends[0]);
  ASSERT_EQ(outcome, ReplyOutcome::kComplete);
  for (uint32_t k = 0; k < kParts; ++k) {
    const uint8_t* first = reply.page.pixels.get() + size_t{kHeight - 256 * (k + 1)} * kWidth;
    uint8_t expected = k == 2 ? 0 : static_cast<uint8_t>(k + 1);
    size_t wrong = 0;
    for (size_t i = 0; i < size_t{256} * kWidth; ++i) wrong += first[i] != expected ? 1 : 0;
    EXPECT_EQ(wrong, 0u) << "part " << k;
  }
}

TEST(ScanlineRing, IsSharedWithTheWorkerForkedNextAndWithNoLaterOne) {
  // The worker forked right after the ring is made writes into it; a worker
  // forked after that (another decoder of the book) does not have it at all.
  TestRing ring;
  uint8_t* memory = ring.ring.memory;
  pid_t first = fork();
  if (first == 0) {
    memory[ScanlineRingBytes(kScanlineRingSlots) - 1] = 42;
    _exit(0);
  }
  KeepRingFromLaterForks(ring.ring);
  pid_t later = fork();
  if (later == 0) {
    unsigned char resident;
    // mincore fails with ENOMEM where nothing is mapped.
    _exit(mincore(memory, 4096, &resident) != 0 && errno == ENOMEM ? 0 : 1);
  }
  int status;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(memory[ScanlineRingBytes(kScanlineRingSlots) - 1], 42);
  ASSERT_EQ(waitpid(later, &status, 0), later);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a later fork has the ring";
}

}  // namespace
