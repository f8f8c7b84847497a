// BinarizePixels over plain buffers: scanlines walked at any stride, either
// direction, every scanline handed to the sink once, and the same bits whatever
// the threads, bands and kernel path.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include "support/reference.h"
#include "support/test_bitmaps.h"
#include "threshold/binarize_bands.h"
#include "threshold/threshold.h"

namespace {

// Every scanline the sink received, and how often each one came.
struct ReceivedScanlines {
  explicit ReceivedScanlines(uint32_t width, uint32_t height)
      : bytes_per_scanline((size_t{width} + 7) / 8),
        bits(bytes_per_scanline * height, 0x5A),
        calls(new std::atomic<int>[height]) {
    for (uint32_t y = 0; y < height; ++y) calls[y] = 0;
  }
  bool IsWhite(uint32_t x, uint32_t y) const {
    return (bits[y * bytes_per_scanline + x / 8] & (0x80u >> (x % 8))) != 0;
  }
  size_t bytes_per_scanline;
  std::vector<uint8_t> bits;
  std::unique_ptr<std::atomic<int>[]> calls;
};

void Receive(void* context, uint32_t y, const uint8_t* bits) {
  auto& received = *static_cast<ReceivedScanlines*>(context);
  ++received.calls[y];
  std::copy(bits, bits + received.bytes_per_scanline,
            received.bits.begin() + y * received.bytes_per_scanline);
}

// A picture laid out in a buffer of its own: scanline y at first + y * stride.
struct LaidOutPicture {
  std::vector<uint8_t> buffer;
  const uint8_t* first;
  ptrdiff_t stride;
};

LaidOutPicture LayOut(const std::vector<uint8_t>& values, uint32_t width, uint32_t height,
                      ptrdiff_t stride, std::mt19937& random) {
  size_t row_bytes = static_cast<size_t>(stride < 0 ? -stride : stride);
  LaidOutPicture picture;
  picture.buffer.resize(row_bytes * height);
  for (uint8_t& byte : picture.buffer) byte = static_cast<uint8_t>(random());
  picture.stride = stride;
  picture.first = picture.buffer.data() + (stride < 0 ? row_bytes * (height - 1) : 0);
  for (uint32_t y = 0; y < height; ++y) {
    std::copy(values.begin() + size_t{y} * width, values.begin() + size_t{y} * width + width,
              picture.buffer.begin() + (picture.first - picture.buffer.data()) +
                  static_cast<ptrdiff_t>(y) * stride);
  }
  return picture;
}

void ExpectEveryScanlineOnceAndPaddingClear(const ReceivedScanlines& received, uint32_t width,
                                            uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    ASSERT_EQ(received.calls[y], 1) << "scanline " << y;
    for (uint32_t x = width; x < received.bytes_per_scanline * 8; ++x) {
      ASSERT_FALSE(received.IsWhite(x, y)) << "unused bit " << x << " of scanline " << y;
    }
  }
}

TEST(BinarizePixels, WalksScanlinesAtAnyStrideInEitherDirection) {
  std::mt19937 random(31);
  const uint32_t width = 13, height = 7;
  std::vector<uint8_t> values = RandomPixels(size_t{width} * height, random, false);
  BitmapHandle bitmap = MakeGreyBitmap(width, height, values);
  const int32_t region_sizes[] = {1, 3, 4, 20};
  for (int32_t region_size : region_sizes) {
    std::vector<bool> white = ReferenceBinarize(bitmap.get(), region_size, 0.3, 5, 250);
    for (ptrdiff_t stride : {ptrdiff_t{13}, ptrdiff_t{19}, ptrdiff_t{-13}, ptrdiff_t{-40}}) {
      LaidOutPicture picture = LayOut(values, width, height, stride, random);
      for (KernelPath path : {KernelPath::kBest, KernelPath::kBaseline}) {
        ReceivedScanlines received(width, height);
        ASSERT_TRUE(BinarizePixels(picture.first, picture.stride, width, height, region_size, 0.3,
                                   5, 250, 1, path, Receive, &received));
        ExpectEveryScanlineOnceAndPaddingClear(received, width, height);
        for (uint32_t y = 0; y < height; ++y) {
          for (uint32_t x = 0; x < width; ++x) {
            ASSERT_EQ(received.IsWhite(x, y), white[size_t{y} * width + x])
                << "stride " << stride << " region " << region_size << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(BinarizePixels, ResultDoesNotDependOnThreadsOrBands) {
  std::mt19937 random(77);
  const uint32_t width = 37, height = 29;
  std::vector<uint8_t> values = RandomPixels(size_t{width} * height, random, false);
  BitmapHandle bitmap = MakeGreyBitmap(width, height, values);
  LaidOutPicture picture = LayOut(values, width, height, -41, random);
  for (int32_t region_size : {1, 3, 10, 50}) {
    std::vector<bool> white = ReferenceBinarize(bitmap.get(), region_size, -0.2, 10, 245);
    for (unsigned workers : {1u, 2u, 3u, 8u, 40u}) {
      for (uint32_t band_height : {0u, 1u, 2u, 5u, 28u, 29u, 1000u}) {
        ReceivedScanlines received(width, height);
        ASSERT_TRUE(BinarizePixelsInBands(picture.first, picture.stride, width, height, region_size,
                                          -0.2, 10, 245, workers, band_height, KernelPath::kBest,
                                          Receive, &received));
        ExpectEveryScanlineOnceAndPaddingClear(received, width, height);
        for (uint32_t y = 0; y < height; ++y) {
          for (uint32_t x = 0; x < width; ++x) {
            ASSERT_EQ(received.IsWhite(x, y), white[size_t{y} * width + x])
                << workers << " workers, bands of " << band_height << ", region " << region_size
                << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(BinarizePixels, LargePictureGivesTheSameBitsOnAnyThreadCount) {
  // Large enough that threads are started; each scanline checked against one
  // thread's result, which the tests above hold to the definition.
  std::mt19937 random(5);
  const uint32_t width = 1031, height = 1200;
  std::vector<uint8_t> values = RandomPixels(size_t{width} * height, random, true);
  LaidOutPicture picture = LayOut(values, width, height, -1040, random);
  ReceivedScanlines single(width, height);
  ASSERT_TRUE(BinarizePixels(picture.first, picture.stride, width, height, 15, -0.2, 0, 255, 1,
                             KernelPath::kBaseline, Receive, &single));
  for (unsigned threads : {0u, 2u, 7u, 64u}) {
    ReceivedScanlines received(width, height);
    ASSERT_TRUE(BinarizePixels(picture.first, picture.stride, width, height, 15, -0.2, 0, 255,
                               threads, KernelPath::kBest, Receive, &received));
    ExpectEveryScanlineOnceAndPaddingClear(received, width, height);
    EXPECT_TRUE(received.bits == single.bits) << threads << " threads";
  }
}

TEST(BinarizePixels, EmptyPictureCallsNoSink) {
  uint8_t pixel = 0;
  for (uint32_t width : {0u, 5u}) {
    ReceivedScanlines received(width, 3);
    EXPECT_TRUE(BinarizePixels(&pixel, 5, width, width == 0 ? 3 : 0, 3, 0.0, 0, 255, 4,
                               KernelPath::kBest, Receive, &received));
    for (uint32_t y = 0; y < 3; ++y) EXPECT_EQ(received.calls[y], 0);
  }
}

}  // namespace
