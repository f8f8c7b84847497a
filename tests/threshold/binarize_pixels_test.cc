// BinarizePixels over plain buffers: scanlines walked at any stride, either
// direction, every scanline handed to the sink once, and the same bits whatever
// the threads, bands and kernel path.
#include "threshold/binarize_pixels.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/reference.h"
#include "support/test_bitmaps.h"
#include "threshold/binarize_bands.h"
#include "threshold/thread_budget.h"
#include "threshold/window_placement.h"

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
        ASSERT_TRUE(BinarizePixels({picture.first, picture.stride, width, height},
                                   {{region_size, 0.3, 5, 250}}, 1, path, Receive, &received));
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
        ASSERT_TRUE(BinarizePixelsInBands({picture.first, picture.stride, width, height},
                                          {{region_size, -0.2, 10, 245}}, workers, band_height,
                                          KernelPath::kBest, Receive, &received));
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
  // Large enough that threads are started (four, at a megapixel each); each
  // scanline checked against one thread's result, which the tests above hold
  // to the definition.
  std::mt19937 random(5);
  const uint32_t width = 2063, height = 2100;
  std::vector<uint8_t> values = RandomPixels(size_t{width} * height, random, true);
  LaidOutPicture picture = LayOut(values, width, height, -2072, random);
  ReceivedScanlines single(width, height);
  ASSERT_TRUE(BinarizePixels({picture.first, picture.stride, width, height}, {{15, -0.2, 0, 255}},
                             1, KernelPath::kBaseline, Receive, &single));
  for (unsigned threads : {0u, 2u, 7u, 64u}) {
    ReceivedScanlines received(width, height);
    ASSERT_TRUE(BinarizePixels({picture.first, picture.stride, width, height}, {{15, -0.2, 0, 255}},
                               threads, KernelPath::kBest, Receive, &received));
    ExpectEveryScanlineOnceAndPaddingClear(received, width, height);
    EXPECT_TRUE(received.bits == single.bits) << threads << " threads";
  }
}

const KernelPath kPaths[] = {KernelPath::kBest, KernelPath::kBaseline};

const char* PathName(KernelPath path) { return path == KernelPath::kBest ? "best" : "baseline"; }

// The window statistics of every pixel by the definition, computed once per
// picture and window size, for ReferenceIsWhite to decide with.
struct ReferenceMaps {
  std::vector<double> mean, variance;
};

ReferenceMaps MakeReferenceMaps(FIBITMAP* bitmap, int32_t region_size, bool centred = false) {
  uint32_t width = FreeImage_GetWidth(bitmap), height = FreeImage_GetHeight(bitmap);
  ReferenceMaps maps;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      maps.mean.push_back(ReferenceMean(bitmap, region_size, x, y, centred));
      maps.variance.push_back(ReferenceVariance(bitmap, region_size, x, y, centred));
    }
  }
  return maps;
}

TEST(BinarizePixels, EveryPathEqualsTheDefinition) {
  const double kInfinity = std::numeric_limits<double>::infinity();
  struct Shape {
    uint32_t width, height;
  };
  // Widths around the vector and byte sizes, and beyond 512, where a scanline
  // is worked in more than one chunk.
  const Shape shapes[] = {{1, 1},  {2, 3},  {5, 4},  {8, 2},   {9, 5},
                          {13, 3}, {17, 6}, {40, 2}, {1030, 2}};
  // Around the switches from 32-bit to 64-bit sums (256/257), from signed to
  // unsigned sums of squares (181/182) and from the plain integer part of the
  // mean to the corrected one (109/110), and windows far beyond the picture.
  const int32_t region_sizes[] = {-4, 0,   1,   2,   3,   4,   5,   8,       15,       16,
                                  51, 109, 110, 181, 182, 256, 257, 1 << 23, INT32_MAX};
  // Inside and just outside the range in which the cheap test is used, its
  // signs, zero of either sign, and values no threshold survives.
  const double sensitivities[] = {0.0,
                                  -0.0,
                                  0.2,
                                  -0.2,
                                  1.5,
                                  -1.0,
                                  0x1p-16,
                                  -0x1p-16,
                                  std::nextafter(0x1p-16, 0.0),
                                  -std::nextafter(0x1p-16, 0.0),
                                  256.0,
                                  -256.0,
                                  std::nextafter(256.0, 300.0),
                                  -std::nextafter(256.0, 300.0),
                                  0x1p-50,
                                  -0x1p-50,
                                  1e-300,
                                  3e9,
                                  -3e9,
                                  kInfinity,
                                  -kInfinity,
                                  std::numeric_limits<double>::quiet_NaN()};
  struct Bounds {
    int32_t lower, upper;
  };
  const Bounds bounds[] = {{0, 255},
                           {-5, 300},
                           {30, 220},
                           {100, 100},
                           {200, 50},
                           {256, 255},
                           {0, -1},
                           {INT32_MIN, INT32_MAX},
                           {INT32_MAX, INT32_MIN}};
  std::mt19937 random(4242);
  for (const Shape& shape : shapes) {
    // Uniform noise; a few levels (windows of one value, exact thresholds);
    // bright noise, whose sums of squares need all 32 bits from window 182 on.
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<uint8_t> values =
          RandomPixels(size_t{shape.width} * shape.height, random, kind == 1);
      if (kind == 2) {
        for (uint8_t& value : values) value = value % 8 == 0 ? 254 : 255;
      }
      BitmapHandle bitmap = MakeGreyBitmap(shape.width, shape.height, values);
      LaidOutPicture picture = LayOut(values, shape.width, shape.height,
                                      -static_cast<ptrdiff_t>(shape.width) - 3, random);
      for (int32_t region_size : region_sizes) {
        if (shape.width > 100 && (region_size < 1 || region_size > 257)) continue;
        ReferenceMaps maps = MakeReferenceMaps(bitmap.get(), region_size);
        for (double sensitivity : sensitivities) {
          for (const Bounds& b : bounds) {
            for (KernelPath path : kPaths) {
              ReceivedScanlines received(shape.width, shape.height);
              ASSERT_TRUE(BinarizePixels({picture.first, picture.stride, shape.width, shape.height},
                                         {{region_size, sensitivity, b.lower, b.upper}}, 1, path,
                                         Receive, &received));
              ExpectEveryScanlineOnceAndPaddingClear(received, shape.width, shape.height);
              for (uint32_t y = 0; y < shape.height; ++y) {
                for (uint32_t x = 0; x < shape.width; ++x) {
                  size_t i = size_t{y} * shape.width + x;
                  ASSERT_EQ(received.IsWhite(x, y),
                            ReferenceIsWhite(values[i], maps.mean[i], maps.variance[i], sensitivity,
                                             b.lower, b.upper))
                      << PathName(path) << " path, " << shape.width << "x" << shape.height
                      << " region " << region_size << " sensitivity " << sensitivity << " bounds "
                      << b.lower << ".." << b.upper << " at " << x << "," << y;
                }
              }
            }
          }
        }
      }
    }
  }
}

// The sums of the windows of length region_size along one axis of `lines`
// lines of `length` values: out[x] = the sum of in[clamp(x - before + j)] for
// j = 0 .. region_size - 1, as the positions inside the line from its prefix
// sums, and those before and after it as so many of its first and last value.
void SumWindowsAlongLines(const std::vector<uint64_t>& in, size_t length, size_t lines,
                          size_t along, size_t across, int64_t region_size, int64_t before,
                          std::vector<uint64_t>* out) {
  int64_t end = static_cast<int64_t>(length);
  std::vector<uint64_t> prefix(length + 1);
  for (size_t line = 0; line < lines; ++line) {
    auto value = [&](int64_t position) {
      return in[line * across + static_cast<size_t>(position) * along];
    };
    for (int64_t k = 0; k < end; ++k) prefix[k + 1] = prefix[k] + value(k);
    for (int64_t x = 0; x < end; ++x) {
      int64_t first = x - before, last = first + region_size - 1;
      int64_t inside_from = std::max<int64_t>(first, 0), inside_to = std::min(last, end - 1);
      uint64_t sum = inside_from <= inside_to ? prefix[inside_to + 1] - prefix[inside_from] : 0;
      uint64_t before_line =
          static_cast<uint64_t>(std::max<int64_t>(0, std::min<int64_t>(last, -1) - first + 1));
      uint64_t after_line =
          static_cast<uint64_t>(std::max<int64_t>(0, last - std::max(first, end) + 1));
      sum += before_line * value(0) + after_line * value(end - 1);
      (*out)[line * across + static_cast<size_t>(x) * along] = sum;
    }
  }
}

// The statistics of every window of a picture too large for the position by
// position reference: the same sums, one axis after the other.
ReferenceMaps MakeReferenceMapsByAxes(const std::vector<uint8_t>& values, uint32_t width,
                                      uint32_t height, int64_t region_size, bool centred) {
  int64_t before = centred ? (region_size - 1) / 2 : 1;
  double area = static_cast<double>(region_size) * static_cast<double>(region_size);
  ReferenceMaps maps;
  std::vector<uint64_t> sums[2];
  for (int power = 1; power <= 2; ++power) {
    std::vector<uint64_t> pixels(values.size()), rows(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      pixels[i] = power == 1 ? values[i] : uint64_t{values[i]} * values[i];
    }
    SumWindowsAlongLines(pixels, width, height, 1, width, region_size, before, &rows);
    sums[power - 1].resize(values.size());
    SumWindowsAlongLines(rows, height, width, width, 1, region_size, before, &sums[power - 1]);
  }
  for (size_t i = 0; i < values.size(); ++i) {
    double mean = static_cast<double>(sums[0][i]) / area;
    double mean_of_squares = static_cast<double>(sums[1][i]) / area;
    maps.mean.push_back(mean);
    maps.variance.push_back(mean_of_squares - mean * mean);
  }
  return maps;
}

// Both kinds of window, both paths, one band and bands of band_height on
// four workers, each pixel against the definition.
void ExpectWideWindowsFollowTheDefinition(const std::vector<uint8_t>& values, uint32_t width,
                                          uint32_t height, int32_t region_size,
                                          const std::vector<double>& sensitivities, int32_t lower,
                                          int32_t upper, uint32_t band_height,
                                          std::mt19937& random) {
  LaidOutPicture picture = LayOut(values, width, height, -static_cast<ptrdiff_t>(width), random);
  for (bool centred : {false, true}) {
    ReferenceMaps maps = MakeReferenceMapsByAxes(values, width, height, region_size, centred);
    for (double sensitivity : sensitivities) {
      for (KernelPath path : kPaths) {
        for (uint32_t bands : {0u, band_height}) {
          ReceivedScanlines received(width, height);
          ASSERT_TRUE(BinarizePixelsInBands(
              {picture.first, picture.stride, width, height},
              {{region_size, sensitivity, lower, upper},
               centred ? WindowPlacement::kCentred : WindowPlacement::kOneBefore},
              bands == 0 ? 1 : 4, bands, path, Receive, &received));
          for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
              size_t i = size_t{y} * width + x;
              ASSERT_EQ(received.IsWhite(x, y),
                        ReferenceIsWhite(values[i], maps.mean[i], maps.variance[i], sensitivity,
                                         lower, upper))
                  << PathName(path) << " path, " << width << "x" << height << " region "
                  << region_size << (centred ? " centred" : "") << " sensitivity " << sensitivity
                  << " bounds " << lower << "-" << upper << " bands of " << bands << " at " << x
                  << "," << y;
            }
          }
        }
      }
    }
  }
}

TEST(BinarizePixels, WindowsAcrossTheOldLimitEqualTheDefinition) {
  // Windows on either side of 256 a side, where the sums of squares outgrow
  // 32 bits, of 514, the largest whose sums of v (255 - v) still fit them,
  // of 1032, 2064 and 4128, up to which the sums of squares of pixels 32,
  // 16 and 8 apart differ by less than 2^31, of 2901, above which the sums
  // of the values may reach 2^31, of 4096, above which single precision no
  // longer holds the area, of 4104, above which the sums of the values
  // outgrow 32 bits, and of 33025, the largest whose sums change from pixel
  // to pixel by less than 2^31; odd and even, all larger than the picture
  // from 300 on; both kinds of window, both paths, one band and many, with
  // bounds and without.
  const uint32_t width = 300, height = 280;
  const int32_t region_sizes[] = {255,  256,  257,  258,  259,  260,  261,   511,  514,
                                  515,  1000, 1032, 1033, 2064, 2065, 2901,  2902, 4095,
                                  4096, 4097, 4104, 4105, 4129, 9001, 33025, 33026};
  std::mt19937 random(65);
  std::vector<std::vector<uint8_t>> pictures;
  // Noise over every level; few levels; bright noise, whose squares are the
  // largest; and one level with a single other pixel, whose windows are of one
  // value or of the least spread.
  pictures.push_back(RandomPixels(size_t{width} * height, random, false));
  pictures.push_back(RandomPixels(size_t{width} * height, random, true));
  pictures.push_back(pictures[0]);
  for (uint8_t& value : pictures.back()) value = value % 8 == 0 ? 254 : 255;
  pictures.emplace_back(size_t{width} * height, 77);
  pictures.back()[size_t{140} * width + 150] = 76;
  // Noise of 127 and 128, for which v (255 - v) is the largest, 16256: at 514
  // a side its window sums come within 2^18 of 2^32, and beyond it past.
  pictures.push_back(pictures[0]);
  for (uint8_t& value : pictures.back()) value = value % 2 == 0 ? 127 : 128;
  // Black on the left and white on the right, then the same above and below:
  // the sums of squares change from pixel to pixel, and from scanline to
  // scanline, by the most a whole column or scanline of the window can, so
  // that above 514 a side they cross multiples of 2^32 every few pixels, at
  // 4096 a side pixels eight apart differ by 2130739200, within 1% of 2^31,
  // and at 33025 neighbours by 2147450625, within 2^15 of it.
  pictures.emplace_back(size_t{width} * height, 0);
  for (size_t i = 0; i < pictures.back().size(); ++i) {
    if (i % width >= width / 2) pictures.back()[i] = 255;
  }
  pictures.emplace_back(size_t{width} * height, 0);
  std::fill(pictures.back().begin() + size_t{width} * (height / 2), pictures.back().end(), 255);
  const std::vector<double> sensitivities = {-0.2, 0.3, -1.4, 0.0, 1e-300};
  for (size_t kind = 0; kind < pictures.size(); ++kind) {
    const std::vector<uint8_t>& values = pictures[kind];
    const int32_t lower = kind % 2 == 0 ? 20 : 0, upper = kind % 2 == 0 ? 240 : 255;
    SCOPED_TRACE("picture " + std::to_string(kind));
    for (int32_t region_size : region_sizes) {
      ExpectWideWindowsFollowTheDefinition(values, width, height, region_size, sensitivities, lower,
                                           upper, 7, random);
      if (HasFailure()) return;
    }
  }
}

TEST(BinarizePixels, WindowsAboveTheSinglePrecisionLimitMovingInsideThePicture) {
  // Windows above 4096 a side inside pictures longer than they are, across
  // and down, so that their sums move through the picture's own columns and
  // scanlines and not only its edges: noise over every level, bright noise,
  // and black and white halves either way round, whose sums grow and shrink
  // by the most a window's column or scanline can.
  struct Shape {
    uint32_t width, height;
  };
  const Shape shapes[] = {{4700, 9}, {9, 4700}};
  const int32_t region_sizes[] = {4097, 4105, 4129, 4699, 4700, 4701, 9001};
  const std::vector<double> sensitivities = {-0.2, 0.3, 1e-300};
  std::mt19937 random(66);
  for (const Shape& shape : shapes) {
    size_t count = size_t{shape.width} * shape.height;
    uint32_t long_side = std::max(shape.width, shape.height);
    auto along = [&](size_t i) {
      return shape.width > shape.height ? i % shape.width : i / shape.width;
    };
    std::vector<std::vector<uint8_t>> pictures;
    pictures.push_back(RandomPixels(count, random, false));
    pictures.push_back(pictures[0]);
    for (uint8_t& value : pictures.back()) value = value % 8 == 0 ? 254 : 255;
    for (bool white_first : {false, true}) {
      pictures.emplace_back(count);
      for (size_t i = 0; i < count; ++i) {
        pictures.back()[i] = (along(i) < long_side / 2) == white_first ? 255 : 0;
      }
    }
    for (size_t kind = 0; kind < pictures.size(); ++kind) {
      SCOPED_TRACE("picture " + std::to_string(kind));
      const int32_t lower = kind % 2 == 0 ? 20 : 0, upper = kind % 2 == 0 ? 240 : 255;
      for (int32_t region_size : region_sizes) {
        ExpectWideWindowsFollowTheDefinition(pictures[kind], shape.width, shape.height, region_size,
                                             sensitivities, lower, upper, shape.height / 8 + 1,
                                             random);
        if (HasFailure()) return;
      }
    }
  }
}

TEST(BinarizePixels, WindowsAboveTheSinglePrecisionLimitAlongAScanlineOfHalfAMillionPixels) {
  // Bright noise, whose pixels the signs alone decide, for more than 2^19
  // pixels, then noise that needs the sums of squares: what the first
  // stretch changed in them must have reached them, however long it is.
  const uint32_t bright = (1u << 19) + 64, width = bright + 4200, height = 2;
  std::mt19937 random(67);
  std::vector<uint8_t> values = RandomPixels(size_t{width} * height, random, false);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < bright; ++x) {
      uint8_t& value = values[size_t{y} * width + x];
      value = value % 8 == 0 ? 254 : 255;
    }
  }
  ExpectWideWindowsFollowTheDefinition(values, width, height, 4097, {-0.2, 0.3}, 0, 255, 1, random);
}

TEST(BinarizePixels, CrossedBoundsLeaveTheLowerDecidingFirstOnEveryKindOfWindow) {
  // A lower bound above the upper one: a pixel below the lower is black
  // whatever the upper says, on every kind of window, including where the
  // signs alone would decide a whole byte (dark pixels well below their
  // window's mean, a positive sensitivity) and a shortcut could take the upper bound's word for it.
  const uint32_t width = 40, height = 30;
  std::mt19937 random(68);
  std::vector<std::vector<uint8_t>> pictures;
  pictures.push_back(RandomPixels(size_t{width} * height, random, false));
  pictures.push_back(pictures[0]);
  for (uint8_t& value : pictures.back()) value = value % 8 == 0 ? 254 : 255;
  pictures.emplace_back(size_t{width} * height, 0);
  for (size_t i = 0; i < pictures.back().size(); ++i) {
    if (i % width >= width / 2) pictures.back()[i] = 255;
  }
  struct Bounds {
    int32_t lower, upper;
  };
  const Bounds crossed[] = {{200, 50}, {256, -1}, {1613758473, -256}};
  const int32_t region_sizes[] = {15, 257, 515, 1001, 2901, 4097, 9001};
  for (size_t kind = 0; kind < pictures.size(); ++kind) {
    SCOPED_TRACE("picture " + std::to_string(kind));
    for (const Bounds& bounds : crossed) {
      for (int32_t region_size : region_sizes) {
        ExpectWideWindowsFollowTheDefinition(pictures[kind], width, height, region_size,
                                             {-0.2, 0.3, 1.609375}, bounds.lower, bounds.upper, 7,
                                             random);
        if (HasFailure()) return;
      }
    }
  }
}

TEST(BinarizePixels, StripesOfPaperAndOfNoiseEqualTheDefinition) {
  // Stripes of even paper and of noise, each taller than the window, so that
  // scanline after scanline the signs alone decide most bytes or few, and the
  // kernel, which chooses from the scanlines before whether to test them
  // first, changes its choice inside the page and inside a band, on
  // scanlines of more than one chunk of columns. On the paper every pixel
  // sits at the integer part of its window's mean, which the signs decide for
  // a negative sensitivity, and for a positive one every eighth scanline is
  // brighter and lifts that integer part above the others. Every kind of
  // window whose sums fit 32 bits, with bounds and without.
  const uint32_t width = 600;
  const int32_t region_sizes[] = {3, 15, 51, 110, 182, 256};
  std::mt19937 random(69);
  for (int32_t region_size : region_sizes) {
    uint32_t stripe = 2 * static_cast<uint32_t>(region_size) + 9, height = 4 * stripe + 3;
    std::vector<uint8_t> values(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
      bool paper = (y / stripe) % 2 == 0;
      for (uint32_t x = 0; x < width; ++x) {
        values[size_t{y} * width + x] =
            paper ? (y % 8 == 0 ? 210 : 200) : static_cast<uint8_t>(random());
      }
    }
    for (bool bounded : {false, true}) {
      ExpectWideWindowsFollowTheDefinition(values, width, height, region_size,
                                           {-0.2, 0.3, 0.0, -1.4}, bounded ? 20 : 0,
                                           bounded ? 240 : 255, stripe + 5, random);
      if (HasFailure()) return;
    }
  }
}

TEST(BinarizePixels, CentredWindowsEqualTheDefinition) {
  struct Shape {
    uint32_t width, height;
  };
  // One-pixel pictures and single rows and columns, where every window reads
  // the edges; widths around the byte and the 512-column chunk.
  const Shape shapes[] = {{1, 1}, {1, 6}, {6, 1}, {2, 3}, {9, 5}, {17, 6}, {40, 3}, {600, 2}};
  // Even and odd, around the kernel's switches, and larger than the pictures.
  const int32_t region_sizes[] = {0,  1,   2,   3,   4,   5,   6,   7,   8,    15,
                                  16, 109, 110, 181, 182, 255, 256, 257, 1000, 1 << 23};
  const double sensitivities[] = {0.0, -0.2, 0.2, -1.5, 1.5, 1e-300};
  struct Bounds {
    int32_t lower, upper;
  };
  const Bounds bounds[] = {{0, 255}, {30, 220}};
  std::mt19937 random(2718);
  for (const Shape& shape : shapes) {
    for (bool few_levels : {false, true}) {
      std::vector<uint8_t> values =
          RandomPixels(size_t{shape.width} * shape.height, random, few_levels);
      BitmapHandle bitmap = MakeGreyBitmap(shape.width, shape.height, values);
      LaidOutPicture picture = LayOut(values, shape.width, shape.height,
                                      -static_cast<ptrdiff_t>(shape.width) - 5, random);
      for (int32_t region_size : region_sizes) {
        ReferenceMaps maps = MakeReferenceMaps(bitmap.get(), region_size, true);
        for (double sensitivity : sensitivities) {
          for (const Bounds& b : bounds) {
            for (KernelPath path : kPaths) {
              // One band, and bands of two scanlines on three threads, whose
              // windows reach into each other's scanlines.
              for (uint32_t band_height : {0u, 2u}) {
                ReceivedScanlines received(shape.width, shape.height);
                ASSERT_TRUE(BinarizePixelsInBands(
                    {picture.first, picture.stride, shape.width, shape.height},
                    {{region_size, sensitivity, b.lower, b.upper}, WindowPlacement::kCentred},
                    band_height == 0 ? 1 : 3, band_height, path, Receive, &received));
                ExpectEveryScanlineOnceAndPaddingClear(received, shape.width, shape.height);
                for (uint32_t y = 0; y < shape.height; ++y) {
                  for (uint32_t x = 0; x < shape.width; ++x) {
                    size_t i = size_t{y} * shape.width + x;
                    ASSERT_EQ(received.IsWhite(x, y),
                              ReferenceIsWhite(values[i], maps.mean[i], maps.variance[i],
                                               sensitivity, b.lower, b.upper))
                        << PathName(path) << " path, " << shape.width << "x" << shape.height
                        << " region " << region_size << " sensitivity " << sensitivity << " bounds "
                        << b.lower << ".." << b.upper << " bands of " << band_height << " at " << x
                        << "," << y;
                  }
                }
              }
            }
          }
        }
      }
    }
  }
}

TEST(BinarizePixels, PixelsAtOneBelowAndOneAboveTheirThreshold) {
  // Pixel (1, 1) takes every value in turn against a fixed neighbourhood, so
  // that it crosses its own threshold T (which it helps to make); its bit must
  // follow the definition on every path, and the run must have met pixels at
  // T, at T - 1 and at T + 1, and sums that are whole numbers, where the cheap
  // test has to hand over to the definition.
  const double sensitivities[] = {0.5, -0.5, 1.0, -1.0, 0.25, 2.0, -2.0, 1.0 / 3.0, 0.0, -0x1p-50};
  std::mt19937 random(99);
  int at = 0, one_below = 0, one_above = 0, whole_sums = 0;
  for (int background = 0; background < 6; ++background) {
    const uint32_t width = 4, height = 4;
    std::vector<uint8_t> values = RandomPixels(size_t{width} * height, random, background % 2 == 0);
    for (int32_t region_size : {2, 3, 4}) {
      for (double sensitivity : sensitivities) {
        for (int pixel = 0; pixel < 256; ++pixel) {
          values[width + 1] = static_cast<uint8_t>(pixel);
          BitmapHandle bitmap = MakeGreyBitmap(width, height, values);
          double mean = ReferenceMean(bitmap.get(), region_size, 1, 1);
          double variance = ReferenceVariance(bitmap.get(), region_size, 1, 1);
          double sum = std::sqrt(variance) * sensitivity + std::trunc(mean);
          double threshold = std::trunc(sum);
          at += pixel == threshold;
          one_below += pixel == threshold - 1;
          one_above += pixel == threshold + 1;
          whole_sums += (pixel == threshold || pixel == threshold - 1) && sum == threshold;
          bool white = ReferenceIsWhite(pixel, mean, variance, sensitivity, 0, 255);
          for (KernelPath path : kPaths) {
            ReceivedScanlines received(width, height);
            ASSERT_TRUE(BinarizePixels({values.data(), width, width, height},
                                       {{region_size, sensitivity, 0, 255}}, 1, path, Receive,
                                       &received));
            ASSERT_EQ(received.IsWhite(1, 1), white)
                << PathName(path) << " path, pixel " << pixel << " sum " << sum << " region "
                << region_size << " sensitivity " << sensitivity;
          }
        }
      }
    }
  }
  EXPECT_GT(at, 0);
  EXPECT_GT(one_below, 0);
  EXPECT_GT(one_above, 0);
  EXPECT_GT(whole_sums, 0);
}

// Decides a one-scanline picture on every path and checks every pixel
// against the definition.
void ExpectRowFollowsTheDefinition(const std::vector<uint8_t>& row, int32_t region_size,
                                   double sensitivity) {
  uint32_t width = static_cast<uint32_t>(row.size());
  BitmapHandle bitmap = MakeGreyBitmap(width, 1, row);
  ReferenceMaps maps = MakeReferenceMaps(bitmap.get(), region_size);
  for (KernelPath path : kPaths) {
    ReceivedScanlines received(width, 1);
    ASSERT_TRUE(BinarizePixels({row.data(), width, width, 1}, {{region_size, sensitivity, 0, 255}},
                               1, path, Receive, &received));
    for (uint32_t x = 0; x < width; ++x) {
      ASSERT_EQ(received.IsWhite(x, 0),
                ReferenceIsWhite(row[x], maps.mean[x], maps.variance[x], sensitivity, 0, 255))
          << PathName(path) << " path at " << x << ", region " << region_size << " sensitivity "
          << sensitivity << " mean " << maps.mean[x] << " variance " << maps.variance[x];
    }
  }
}

TEST(BinarizePixels, WholeMeansKeepTheirIntegerPart) {
  // Pixel 1 of the row n, n - 1, n + 1, n, n, ... has a window (columns 0 to
  // region_size - 1, each read region_size times) whose mean is exactly n
  // though its values differ. For many such n and window sizes S * (1 / A) in
  // doubles or in single precision (windows 11 and 81, for instance) falls just
  // below n; the integer part must still be n, so with a sensitivity of 0 the
  // pixel n - 1 is black.
  for (int32_t region_size : {3, 7, 11, 15, 51, 81, 109, 110, 181, 182, 256}) {
    for (int n : {1, 2, 3, 77, 200, 254}) {
      std::vector<uint8_t> row(static_cast<size_t>(region_size) + 2, static_cast<uint8_t>(n));
      row[1] = static_cast<uint8_t>(n - 1);
      row[2] = static_cast<uint8_t>(n + 1);
      BitmapHandle bitmap = MakeGreyBitmap(static_cast<uint32_t>(row.size()), 1, row);
      ASSERT_EQ(ReferenceMean(bitmap.get(), region_size, 1, 0), n);
      for (double sensitivity : {0.0, 0.2, -0.2}) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        ExpectRowFollowsTheDefinition(row, region_size, sensitivity);
      }
      ReceivedScanlines received(static_cast<uint32_t>(row.size()), 1);
      ASSERT_TRUE(BinarizePixels({row.data(), 0, static_cast<uint32_t>(row.size()), 1},
                                 {{region_size, 0.0, 0, 255}}, 1, KernelPath::kBest, Receive,
                                 &received));
      EXPECT_FALSE(received.IsWhite(1, 0)) << "region " << region_size << " n " << n;
    }
  }
}

TEST(BinarizePixels, MeansJustBelowAWholeNumberKeepTheirIntegerPart) {
  // All n but pixel (1, 1), which is n - 1: the window of (1, 1) lies inside
  // the picture, so its sum is n A - 1 and its mean n - 1 / A, whose integer
  // part is n - 1, though for windows 244, 248 and 252 and the larger n the
  // quotient in single precision rounds up to n, and for windows 124 (n 240)
  // and 150 (every n) it does so once a small allowance is added. With a
  // sensitivity of 0, T = n - 1 and the pixel, n - 1, is white.
  for (int32_t region_size : {109, 110, 124, 150, 182, 244, 248, 252, 256}) {
    uint32_t side = static_cast<uint32_t>(region_size) + 2;
    for (int n : {2, 100, 199, 240, 255}) {
      std::vector<uint8_t> values(size_t{side} * side, static_cast<uint8_t>(n));
      values[side + 1] = static_cast<uint8_t>(n - 1);
      BitmapHandle bitmap = MakeGreyBitmap(side, side, values);
      double mean = ReferenceMean(bitmap.get(), region_size, 1, 1);
      ASSERT_LT(mean, n);
      ASSERT_TRUE(ReferenceIsWhite(n - 1, mean, ReferenceVariance(bitmap.get(), region_size, 1, 1),
                                   0.0, 0, 255));
      for (KernelPath path : kPaths) {
        ReceivedScanlines received(side, side);
        ASSERT_TRUE(BinarizePixels({values.data(), side, side, side}, {{region_size, 0.0, 0, 255}},
                                   1, path, Receive, &received));
        EXPECT_TRUE(received.IsWhite(1, 1))
            << PathName(path) << " path, region " << region_size << " n " << n;
      }
    }
  }
}

TEST(BinarizePixels, SumsNextToWholeNumbersFollowTheirRounding) {
  // Region 2 on the row a, b: pixel 1's window holds a and b twice each, so its
  // deviation is |a - b| / 2 exactly. Sensitivities a few ulps either side of
  // t / 2 put s * k within an ulp or two of a whole number, where only the
  // rounding of the definition's own operations tells black from white (for
  // instance 1 + 2^-52 away from -1 can round onto it, or not).
  int near_whole = 0;
  for (int a = 0; a < 256; a += 3) {
    for (int difference : {-8, -4, -2, 2, 4, 6}) {
      int b = a + difference;
      if (b < 0 || b > 255) continue;
      std::vector<uint8_t> row = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
      double deviation = std::abs(difference) / 2.0;
      for (int t : {-3, -2, -1, 1, 2, 3}) {
        for (double ulps : {-2.0, -1.0, 0.0, 1.0, 2.0}) {
          double sensitivity = (t / 2.0) * (1.0 + ulps * 0x1p-53);
          double product = deviation * sensitivity;
          near_whole +=
              product != std::round(product) && std::abs(product - std::round(product)) < 1e-12;
          ExpectRowFollowsTheDefinition(row, 2, sensitivity);
        }
      }
    }
  }
  EXPECT_GT(near_whole, 0);
}

TEST(BinarizePixels, ScanlinesThatChangeByTheMostFollowTheDefinition) {
  // Scanlines of 0 and 255 in turn: with an odd window the scanline that joins
  // the window and the one that leaves it differ by 255 in every column, the
  // largest change of the value sums and of the sums of squares that the
  // running sums along a scanline have to carry, in both directions.
  const uint32_t width = 45, height = 9;
  std::vector<uint8_t> values(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      values[size_t{y} * width + x] = y % 2 == 0 ? 0 : 255;
    }
  }
  // One pixel of middle grey, so that some windows are not all stripes.
  values[size_t{4} * width + 20] = 128;
  BitmapHandle bitmap = MakeGreyBitmap(width, height, values);
  for (int32_t region_size : {3, 5, 15}) {
    ReferenceMaps maps = MakeReferenceMaps(bitmap.get(), region_size);
    for (double sensitivity : {0.2, -0.2, 0.0}) {
      for (KernelPath path : kPaths) {
        ReceivedScanlines received(width, height);
        ASSERT_TRUE(BinarizePixels({values.data(), width, width, height},
                                   {{region_size, sensitivity, 0, 255}}, 1, path, Receive,
                                   &received));
        for (uint32_t y = 0; y < height; ++y) {
          for (uint32_t x = 0; x < width; ++x) {
            size_t i = size_t{y} * width + x;
            ASSERT_EQ(
                received.IsWhite(x, y),
                ReferenceIsWhite(values[i], maps.mean[i], maps.variance[i], sensitivity, 0, 255))
                << PathName(path) << " path, region " << region_size << " sensitivity "
                << sensitivity << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(BinarizePixels, EmptyPictureCallsNoSink) {
  uint8_t pixel = 0;
  for (uint32_t width : {0u, 5u}) {
    ReceivedScanlines received(width, 3);
    EXPECT_TRUE(BinarizePixels({&pixel, 5, width, width == 0 ? 3u : 0u}, {{3, 0.0, 0, 255}}, 4,
                               KernelPath::kBest, Receive, &received));
    for (uint32_t y = 0; y < 3; ++y) EXPECT_EQ(received.calls[y], 0);
  }
}

}  // namespace

namespace {

TEST(ThreadsWorthUsing, ZeroMeansEveryUsableCpuAndSmallWorkFewerThreads) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ASSERT_EQ(sched_getaffinity(0, sizeof(cpus), &cpus), 0);
  const unsigned usable = static_cast<unsigned>(CPU_COUNT(&cpus));
  const uint64_t kPer = 1000;
  const struct {
    unsigned asked;
    uint64_t pixels;
    unsigned threads;
  } kCases[] = {
      {0, kPer * 4096, usable},  // every CPU the process may use
      {0, 0, 1},                 // never none
      {4, kPer * 10, 4},         // as many as asked, with work for more
      {4, kPer * 2 + 999, 2},    // one for each whole share of work
      {4, kPer - 1, 1},          // less than a share: one
      {1, kPer * 4096, 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ThreadsWorthUsing(c.asked, c.pixels, kPer), c.threads)
        << c.asked << " asked for " << c.pixels << " pixels";
  }
}

}  // namespace
