// The binarize stream: a picture that arrives top first, a group of scanlines
// at a time, comes out with the bits of the definition (small pictures,
// decided on the caller's thread) and of BinarizePixels (large ones, on
// threads), while every scanline that the stream says it no longer reads is
// overwritten at once, and scanlines not yet arrived hold other values; for
// both kinds of window, whose reach below a band differs.
#include "threshold/binarize_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include "support/reference.h"
#include "support/test_bitmaps.h"
#include "threshold/binarize_pixels.h"
#include "threshold/window_placement.h"

namespace {

struct ReceivedScanlines {
  ReceivedScanlines(uint32_t width, uint32_t height)
      : row_bytes((size_t{width} + 7) / 8),
        bits(row_bytes * height, 0x5A),
        calls(new std::atomic<int>[height]) {
    for (uint32_t y = 0; y < height; ++y) calls[y] = 0;
  }
  size_t row_bytes;
  std::vector<uint8_t> bits;
  std::unique_ptr<std::atomic<int>[]> calls;
};

void Receive(void* context, uint32_t y, const uint8_t* bits) {
  auto& received = *static_cast<ReceivedScanlines*>(context);
  ++received.calls[y];
  std::copy(bits, bits + received.row_bytes, received.bits.begin() + y * received.row_bytes);
}

// Every pixel not there holds the complement of its value, so that reading
// one too early or too late changes the bits.
void Spoil(std::vector<uint8_t>& memory, const std::vector<uint8_t>& values, size_t from,
           size_t to) {
  for (size_t i = from; i < to; ++i) memory[i] = static_cast<uint8_t>(~values[i]);
}

struct Arrival {
  uint32_t group;  // scanlines that arrive at once
  unsigned threads;
};

WindowPlacement PlacementFor(bool centred) {
  return centred ? WindowPlacement::kCentred : WindowPlacement::kOneBefore;
}

// Feeds the picture to a stream top first, group by group, spoiling each
// scanline as soon as the stream gives it up. False when the stream broke a
// promise (a first unread scanline that went back up) or failed.
bool StreamPicture(const std::vector<uint8_t>& values, uint32_t width, uint32_t height,
                   int32_t region_size, double sensitivity, int32_t lower_bound,
                   int32_t upper_bound, const Arrival& arrival, bool centred,
                   ReceivedScanlines* received) {
  std::vector<uint8_t> memory(values.size());
  Spoil(memory, values, 0, values.size());
  BinarizeStream* stream = StartBinarizeStream(
      {memory.data(), static_cast<ptrdiff_t>(width), width, height},
      {{region_size, sensitivity, lower_bound, upper_bound}, PlacementFor(centred)},
      arrival.threads, KernelPath::kBest, Receive, received);
  if (stream == nullptr) return false;
  bool kept_promises = true;
  uint32_t unread = height;
  for (uint32_t lowest = height; lowest > 0;) {
    uint32_t next = lowest > arrival.group ? lowest - arrival.group : 0;
    std::copy(values.begin() + size_t{next} * width, values.begin() + size_t{lowest} * width,
              memory.begin() + size_t{next} * width);
    lowest = next;
    uint32_t now_unread = ReportArrivedScanlines(stream, lowest);
    if (now_unread > unread) kept_promises = false;
    if (now_unread < unread) {
      Spoil(memory, values, size_t{now_unread} * width, size_t{unread} * width);
      unread = now_unread;
    }
  }
  return FinishBinarizeStream(stream, true) && kept_promises;
}

void ExpectEveryScanlineOnce(const ReceivedScanlines& received, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) ASSERT_EQ(received.calls[y], 1) << "scanline " << y;
}

TEST(BinarizeStream, SmallPicturesArrivingInAnyGroupsFollowTheDefinition) {
  struct Shape {
    uint32_t width, height;
  };
  const Shape shapes[] = {{1, 1}, {13, 7}, {37, 29}, {5, 300}, {300, 5}};
  std::mt19937 random(12);
  for (const Shape& shape : shapes) {
    std::vector<uint8_t> values = RandomPixels(size_t{shape.width} * shape.height, random, false);
    BitmapHandle bitmap = MakeGreyBitmap(shape.width, shape.height, values);
    for (int32_t region_size : {0, 1, 2, 3, 10, 50, 300}) {
      for (bool centred : {false, true}) {
        std::vector<bool> white =
            ReferenceBinarize(bitmap.get(), region_size, -0.3, 20, 230, centred);
        for (uint32_t group : {1u, 3u, 1000u}) {
          ReceivedScanlines received(shape.width, shape.height);
          ASSERT_TRUE(StreamPicture(values, shape.width, shape.height, region_size, -0.3, 20, 230,
                                    {group, 1}, centred, &received));
          ExpectEveryScanlineOnce(received, shape.height);
          for (uint32_t y = 0; y < shape.height; ++y) {
            for (uint32_t x = 0; x < shape.width; ++x) {
              bool is_white = (received.bits[y * received.row_bytes + x / 8] & (0x80u >> (x % 8)));
              ASSERT_EQ(is_white, white[size_t{y} * shape.width + x])
                  << shape.width << "x" << shape.height << " region " << region_size
                  << (centred ? " centred" : "") << " in groups of " << group << " at " << x << ","
                  << y;
            }
          }
        }
      }
    }
  }
}

TEST(BinarizeStream, LargePicturesOnThreadsGiveTheBitsOfBinarizePixels) {
  // Large enough for four threads, at a megapixel each; BinarizePixels is
  // held to the definition by its own tests.
  const uint32_t width = 700, height = 6000;
  std::mt19937 random(8);
  std::vector<uint8_t> values = RandomPixels(size_t{width} * height, random, true);
  for (int32_t region_size : {3, 15, 51, 181, 257, 511, 514, 515, 1001, 4096, 5001}) {
    for (bool centred : {false, true}) {
      ReceivedScanlines whole(width, height);
      ASSERT_TRUE(BinarizePixels({values.data(), width, width, height},
                                 {{region_size, -0.4, 5, 240}, PlacementFor(centred)}, 1,
                                 KernelPath::kBaseline, Receive, &whole));
      for (Arrival arrival : {Arrival{1, 2}, Arrival{37, 3}, Arrival{200, 0}, Arrival{6000, 4}}) {
        ReceivedScanlines received(width, height);
        ASSERT_TRUE(StreamPicture(values, width, height, region_size, -0.4, 5, 240, arrival,
                                  centred, &received));
        ExpectEveryScanlineOnce(received, height);
        EXPECT_TRUE(received.bits == whole.bits)
            << "region " << region_size << (centred ? " centred" : "") << ", groups of "
            << arrival.group << ", " << arrival.threads << " threads";
      }
    }
  }
}

TEST(BinarizeStream, PictureThatStopsArrivingEndsTheStream) {
  const uint32_t width = 700, height = 6000;
  std::mt19937 random(3);
  std::vector<uint8_t> values = RandomPixels(size_t{width} * height, random, false);
  for (unsigned threads : {1u, 4u}) {
    ReceivedScanlines received(width, height);
    BinarizeStream* stream =
        StartBinarizeStream({values.data(), width, width, height}, {{31, -0.2, 0, 255}}, threads,
                            KernelPath::kBest, Receive, &received);
    ASSERT_NE(stream, nullptr);
    ReportArrivedScanlines(stream, height / 2);
    EXPECT_FALSE(FinishBinarizeStream(stream, false));
    for (uint32_t y = 0; y < height; ++y) {
      ASSERT_LE(received.calls[y], 1) << "scanline " << y;
      // Nothing below what arrived can have been decided.
      if (y < height / 2) {
        ASSERT_EQ(received.calls[y], 0) << "scanline " << y;
      }
    }
  }
}

}  // namespace
