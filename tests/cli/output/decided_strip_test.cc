// The strip coded as rows are decided against libtiff's own strip of the
// finished page: rows reported in any order, from several threads at once,
// each copied into place only just before it is reported, so that a band
// coded before its rows or the row above it are in comes out wrong; the
// bands coded where they are completed or by coders of their own.
#include "cli/output/decided_strip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/bilevel_pages.h"
#include "support/run_command.h"

namespace {

std::string WrittenStrip(G4Strip* strip) {
  std::string bytes;
  auto append = [](void* context, const uint8_t* data, size_t size) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
    return true;
  };
  EXPECT_TRUE(WriteG4Strip(strip, append, &bytes));
  EXPECT_EQ(bytes.size(), strip->size);
  return bytes;
}

enum class Order { kTopDown, kBottomUp, kShuffledOnFourThreads };

// Copies each scanline of source into rows, in the order given, and reports it.
void DecideInOrder(const BilevelPage& source, uint8_t* rows, Order order, unsigned seed,
                   DecidedStrip* coding) {
  std::vector<uint32_t> scanlines(source.height);
  std::iota(scanlines.begin(), scanlines.end(), 0u);
  if (order == Order::kTopDown) std::reverse(scanlines.begin(), scanlines.end());
  if (order == Order::kShuffledOnFourThreads) {
    std::shuffle(scanlines.begin(), scanlines.end(), std::mt19937(seed));
  }
  unsigned thread_count = order == Order::kShuffledOnFourThreads ? 4 : 1;
  auto decide = [&](unsigned first) {
    for (size_t k = first; k < scanlines.size(); k += thread_count) {
      uint32_t y = scanlines[k];
      std::memcpy(rows + size_t{y} * source.row_bytes, source.rows + size_t{y} * source.row_bytes,
                  source.row_bytes);
      ReportDecidedScanline(coding, y);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned k = 0; k < thread_count; ++k) threads.emplace_back(decide, k);
  for (std::thread& thread : threads) thread.join();
}

TEST(DecidedStrip, RowsDecidedInAnyOrderGiveLibtiffsStrip) {
  const struct {
    uint32_t width, height;
    Kind kind;
  } cases[] = {
      {1, 1, Kind::kSpeckle},      {9, 2, Kind::kSpeckle},     {64, 63, Kind::kStripes},
      {65, 64, Kind::kSpeckle},    {100, 65, Kind::kText},     {203, 128, Kind::kSteps},
      {333, 129, Kind::kStripes},  {1003, 300, Kind::kSparse}, {2000, 200, Kind::kText},
      {6001, 70, Kind::kLongRuns},
  };
  std::string directory = MakeTemporaryDirectory();
  unsigned seed = 0;
  for (const auto& c : cases) {
    TestPage test = MakePage(c.width, c.height, c.kind, ++seed);
    std::string theirs = LibtiffStrip(test.page, directory + "/page.tif");
    for (auto [order, coders] :
         {std::pair{Order::kTopDown, 0u}, std::pair{Order::kBottomUp, 0u},
          std::pair{Order::kShuffledOnFourThreads, 0u}, std::pair{Order::kTopDown, 3u},
          std::pair{Order::kShuffledOnFourThreads, 3u}}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " order " +
                   std::to_string(static_cast<int>(order)) + ", " + std::to_string(coders) +
                   " coders");
      // Rows not yet decided hold the opposite of their final bits.
      std::vector<uint8_t> rows(test.bits.size());
      for (size_t k = 0; k < rows.size(); ++k) rows[k] = static_cast<uint8_t>(~test.bits[k]);
      BilevelPage target = test.page;
      target.rows = rows.data();
      DecidedStrip* coding = StartDecidedStrip(target, coders);
      ASSERT_NE(coding, nullptr);
      DecideInOrder(test.page, rows.data(), order, seed, coding);
      G4Strip strip;
      int error = 0;
      ASSERT_TRUE(FinishDecidedStrip(coding, &strip, &error));
      std::string ours = WrittenStrip(&strip);
      FreeG4Strip(&strip);
      ASSERT_EQ(ours, theirs);
    }
  }
  RemoveTree(directory);
}

TEST(DecidedStrip, AScanlineNeverReportedLeavesNoStrip) {
  TestPage test = MakePage(100, 200, Kind::kText, 7);
  for (uint32_t missing : {0u, 64u, 199u}) {
    SCOPED_TRACE("missing scanline " + std::to_string(missing));
    DecidedStrip* coding = StartDecidedStrip(test.page, 0);
    ASSERT_NE(coding, nullptr);
    for (uint32_t y = 0; y < test.page.height; ++y) {
      if (y != missing) ReportDecidedScanline(coding, y);
    }
    G4Strip strip;
    int error = 0;
    EXPECT_FALSE(FinishDecidedStrip(coding, &strip, &error));
    EXPECT_EQ(error, ENOMEM);
    EXPECT_EQ(strip.bands, nullptr);
    EXPECT_EQ(strip.size, 0u);
  }
}

}  // namespace
