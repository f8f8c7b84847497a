// The G4 encoder against libtiff's own: for pages of many shapes and kinds,
// on 1 to 16 threads, the strip is byte for byte the one libtiff writes.
#include "cli/output/g4_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bilevel_pages.h"
#include "support/run_command.h"

namespace {

// Our strip for the page, its bands joined.
std::string OurStrip(const BilevelPage& page, unsigned threads) {
  G4Strip strip;
  int error = 0;
  EXPECT_TRUE(EncodeG4Strip(page, threads, &strip, &error));
  std::string ours;
  auto append = [](void* context, const uint8_t* bytes, size_t size) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), size);
    return true;
  };
  EXPECT_TRUE(WriteG4Strip(&strip, append, &ours));
  EXPECT_EQ(strip.size, ours.size());
  FreeG4Strip(&strip);
  return ours;
}

// A page whose coded rows, from the first, are the given runs of alternating
// colours, beginning with the colour of a clear bit; the last run is cut at
// the width, and a row whose runs end before it goes on in the last run's
// colour (a row of no runs is clear).
TestPage PageOfRuns(uint32_t width, const std::vector<std::vector<uint32_t>>& rows) {
  TestPage test = MakePage(width, static_cast<uint32_t>(rows.size()), Kind::kWhite, 1);
  for (size_t r = 0; r < rows.size(); ++r) {
    uint32_t scanline = static_cast<uint32_t>(rows.size() - 1 - r);
    uint32_t x = 0;
    bool set = false;
    for (size_t k = 0; k < rows[r].size(); ++k) {
      set = k % 2 == 1;
      for (uint32_t n = 0; n < rows[r][k] && x < width; ++n, ++x) SetPixel(test, x, scanline, set);
    }
    for (; x < width; ++x) SetPixel(test, x, scanline, set);
  }
  return test;
}

TEST(G4Encoder, EveryPageIsLibtiffsStripOnAnyNumberOfThreads) {
  const struct {
    uint32_t width, height;
    Kind kind;
  } cases[] = {
      {1, 1, Kind::kSpeckle},        {1, 1, Kind::kWhite},          {1, 1, Kind::kBlack},
      {1, 60, Kind::kSpeckle},       {7, 1, Kind::kSpeckle},        {9, 3, Kind::kSpeckle},
      {64, 64, Kind::kSpeckle},      {65, 40, Kind::kSparse},       {100, 1, Kind::kWhite},
      {100, 30, Kind::kBlack},       {127, 31, Kind::kText},        {1003, 57, Kind::kSpeckle},
      {1003, 200, Kind::kSparse},    {2000, 120, Kind::kText},      {333, 100, Kind::kStripes},
      {2623, 3, Kind::kWhite},       {2624, 2, Kind::kWhite},       {5185, 5, Kind::kWhite},
      {2625, 4, Kind::kBlack},       {6001, 40, Kind::kLongRuns},   {20000, 17, Kind::kLongRuns},
      {1, 9, Kind::kCheckerboard},   {63, 20, Kind::kCheckerboard}, {64, 20, Kind::kCheckerboard},
      {65, 20, Kind::kCheckerboard}, {203, 9, Kind::kCheckerboard}, {63, 8, Kind::kBarredRows},
      {64, 8, Kind::kBarredRows},    {129, 7, Kind::kBarredRows},   {63, 70, Kind::kSteps},
      {64, 70, Kind::kSteps},        {65, 70, Kind::kSteps},        {200, 200, Kind::kSteps},
  };
  std::string directory = MakeTemporaryDirectory();
  unsigned seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " kind " +
                 std::to_string(static_cast<int>(c.kind)));
    TestPage test = MakePage(c.width, c.height, c.kind, ++seed);
    std::string theirs = LibtiffStrip(test.page, directory + "/page.tif");
    for (unsigned threads = 1; threads <= 16; ++threads) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      std::string ours = OurStrip(test.page, threads);
      ASSERT_EQ(ours.size(), theirs.size());
      ASSERT_EQ(ours, theirs);
    }
  }
  RemoveTree(directory);
}

// A horizontal mode's runs around the limits of the terminating and make-up
// codes, in either colour, under a row with no change (so that no vertical
// mode can be had), the row ending in either colour and at widths that are
// no multiple of 8 or 64; and horizontal modes whose span holds from none to
// a dozen changes of the row above, so that they are counted both from the
// changes loaded at once and past them.
TEST(G4Encoder, HorizontalModesAreLibtiffsForAnyRunsAndAnyChangesAbove) {
  const uint32_t runs[] = {1,    2,    63,   64,   65,   127,  128,  1727, 1728, 1729,
                           1791, 1792, 2559, 2560, 2561, 2623, 2624, 2625, 5184, 5185};
  std::vector<std::pair<uint32_t, std::vector<std::vector<uint32_t>>>> pages;
  for (uint32_t first : runs) {
    for (uint32_t second : runs) {
      // Runs coded white (clear bits) then black to the end; white, black
      // and a white tail; a black run first, then white to the end.
      pages.push_back({first + second, {{}, {first, second}}});
      pages.push_back({first + second + 7, {{}, {first, second, 7}}});
      pages.push_back({first + second, {{}, {0, first, second}}});
    }
  }
  for (uint32_t width : {67u, 131u, 200u}) {
    for (uint32_t changes = 0; changes <= 12; ++changes) {
      for (uint32_t black : {2u, 5u, 9u, 17u, 40u, 63u, 64u}) {
        // Above: single pixels of alternating colours from column 10, one
        // change each. Below: runs of 3 and black, a1 far from b1, then the
        // rest of the row in either colour; or a run of the other colour
        // first.
        std::vector<uint32_t> above = {10};
        for (uint32_t k = 0; k < changes; ++k) above.push_back(1);
        pages.push_back({width, {above, {3, black, width}}});
        pages.push_back({width, {above, {3, black, 1, width}}});
        pages.push_back({width, {above, {0, 3, black, width}}});
      }
    }
  }
  std::string directory = MakeTemporaryDirectory();
  for (const auto& [width, rows] : pages) {
    std::string shape = std::to_string(width) + ":";
    for (const auto& row : rows) {
      shape += " [";
      for (uint32_t run : row) shape += " " + std::to_string(run);
      shape += " ]";
    }
    SCOPED_TRACE(shape);
    TestPage test = PageOfRuns(width, rows);
    std::string theirs = LibtiffStrip(test.page, directory + "/page.tif");
    ASSERT_EQ(OurStrip(test.page, 1), theirs);
    ASSERT_EQ(OurStrip(test.page, 2), theirs);
  }
  RemoveTree(directory);
}

// A strip of more than a mebibyte goes out in several pieces; a writer that
// refuses one stops the writing there, having had a part of the strip.
TEST(G4Encoder, AWriterThatFailsStopsTheStrip) {
  TestPage test = MakePage(4000, 2200, Kind::kSpeckle, 11);
  struct Writer {
    std::string bytes;
    int calls = 0;
    int failing_call = 0;  // 0: none fails
    bool called_after_failing = false;
  };
  auto write = [](void* context, const uint8_t* bytes, size_t size) {
    Writer& writer = *static_cast<Writer*>(context);
    if (writer.failing_call != 0 && writer.calls >= writer.failing_call) {
      writer.called_after_failing = true;
    }
    ++writer.calls;
    writer.bytes.append(reinterpret_cast<const char*>(bytes), size);
    return writer.calls != writer.failing_call;
  };
  auto write_strip = [&](Writer* writer) {
    G4Strip strip;
    int error = 0;
    EXPECT_TRUE(EncodeG4Strip(test.page, 4, &strip, &error));
    bool written = WriteG4Strip(&strip, write, writer);
    FreeG4Strip(&strip);
    return written;
  };
  Writer whole;
  ASSERT_TRUE(write_strip(&whole));
  ASSERT_GT(whole.bytes.size(), size_t{1} << 20);
  ASSERT_GT(whole.calls, 1);
  for (int failing_call = 1; failing_call <= whole.calls; ++failing_call) {
    SCOPED_TRACE("call " + std::to_string(failing_call) + " fails");
    Writer refused;
    refused.failing_call = failing_call;
    EXPECT_FALSE(write_strip(&refused));
    EXPECT_FALSE(refused.called_after_failing);
    EXPECT_EQ(refused.calls, failing_call);
    EXPECT_EQ(whole.bytes.compare(0, refused.bytes.size(), refused.bytes), 0);
  }
}

}  // namespace
