// The arrivals reported on a thread of their own: a picture that arrives top
// first in groups, each scanline overwritten as soon as the reporter says no
// band reads it any more, comes out with the bits of BinarizePixels (held to
// the definition by its own tests); a picture that stops arriving ends it.
#include "cli/command/arrival_reporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <vector>

#include "support/test_bitmaps.h"
#include "threshold/binarize_pixels.h"

namespace {

struct Decided {
  explicit Decided(uint32_t width, uint32_t height)
      : row_bytes((size_t{width} + 7) / 8), bits(row_bytes * height), times(height) {}
  size_t row_bytes;
  std::vector<uint8_t> bits;
  std::vector<std::atomic<int>> times;  // how often each scanline came
};

void Keep(void* context, uint32_t y, const uint8_t* bits) {
  Decided& decided = *static_cast<Decided*>(context);
  ++decided.times[y];
  std::copy(bits, bits + decided.row_bytes, decided.bits.begin() + y * decided.row_bytes);
}

constexpr uint32_t kWidth = 700, kHeight = 6000;  // enough for four threads

TEST(ArrivalReporter, ScanlinesGivenUpAsItSaysGiveTheBitsOfBinarizePixels) {
  std::mt19937 random(5);
  std::vector<uint8_t> values = RandomPixels(size_t{kWidth} * kHeight, random, true);
  for (int32_t region_size : {3, 51, 257}) {
    BinarizeParameters parameters = {{region_size, -0.3, 10, 245}};
    Decided whole(kWidth, kHeight);
    ASSERT_TRUE(BinarizePixels({values.data(), kWidth, kWidth, kHeight}, parameters, 1,
                               KernelPath::kBaseline, Keep, &whole));
    for (uint32_t group : {37u, 211u}) {
      SCOPED_TRACE("region " + std::to_string(region_size) + ", groups of " +
                   std::to_string(group));
      // What has not arrived, or has been given up, holds other values.
      std::vector<uint8_t> memory(values.size());
      for (size_t k = 0; k < memory.size(); ++k) memory[k] = static_cast<uint8_t>(~values[k]);
      Decided decided(kWidth, kHeight);
      BinarizeStream* stream =
          StartBinarizeStream({memory.data(), kWidth, kWidth, kHeight}, parameters, 4,
                              KernelPath::kBest, Keep, &decided);
      ASSERT_NE(stream, nullptr);
      ArrivalReporter* reporter = StartArrivalReporter(stream, kHeight);
      ASSERT_NE(reporter, nullptr);
      uint32_t unread = kHeight;
      for (uint32_t lowest = kHeight; lowest > 0;) {
        uint32_t next = lowest > group ? lowest - group : 0;
        std::copy(values.begin() + size_t{next} * kWidth, values.begin() + size_t{lowest} * kWidth,
                  memory.begin() + size_t{next} * kWidth);
        lowest = next;
        uint32_t now_unread = HandOnArrival(reporter, lowest);
        EXPECT_LE(now_unread, unread);
        EXPECT_GE(now_unread, lowest);
        for (size_t k = size_t{now_unread} * kWidth; k < size_t{unread} * kWidth; ++k) {
          memory[k] = static_cast<uint8_t>(~values[k]);
        }
        unread = std::min(unread, now_unread);
      }
      EXPECT_TRUE(FinishArrivalReporter(reporter, true));
      for (uint32_t y = 0; y < kHeight; ++y) ASSERT_EQ(decided.times[y], 1) << "scanline " << y;
      EXPECT_TRUE(decided.bits == whole.bits);
    }
  }
}

TEST(ArrivalReporter, APictureThatStopsArrivingEndsTheStream) {
  std::mt19937 random(6);
  std::vector<uint8_t> values = RandomPixels(size_t{kWidth} * kHeight, random, false);
  Decided decided(kWidth, kHeight);
  BinarizeStream* stream =
      StartBinarizeStream({values.data(), kWidth, kWidth, kHeight}, {{31, -0.2, 0, 255}}, 4,
                          KernelPath::kBest, Keep, &decided);
  ASSERT_NE(stream, nullptr);
  ArrivalReporter* reporter = StartArrivalReporter(stream, kHeight);
  ASSERT_NE(reporter, nullptr);
  HandOnArrival(reporter, kHeight / 2);
  EXPECT_FALSE(FinishArrivalReporter(reporter, false));
  for (uint32_t y = 0; y < kHeight / 2; ++y) ASSERT_EQ(decided.times[y], 0) << "scanline " << y;
}

}  // namespace
