// ComputeLocalMean and ComputeLocalVariance: worked examples, and equality
// with the reference definition down to the last bit on random images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "support/reference.h"
#include "support/test_bitmaps.h"
#include "threshold/threshold.h"
#include "threshold/window_placement.h"

namespace {

// Each map holds one double per pixel, row by row, so pixel (x, y) is at index y * width + x in
// both.
struct Maps {
  std::vector<double> mean;
  std::vector<double> variance;
};

// Without a placement the window starts one pixel left of and above its own pixel: region 2 at
// column 4 covers columns 3 and 4. Callers that want the centred window have to ask for it.
Maps ComputeMaps(FIBITMAP* source, int32_t region_size,
                 WindowPlacement placement = WindowPlacement::kOneBefore) {
  size_t count = size_t{FreeImage_GetWidth(source)} * FreeImage_GetHeight(source);
  // A mean of bytes cannot be negative, so an entry of the mean map that is never written keeps
  // -1.0 and fails its comparison.
  Maps maps{std::vector<double>(count, -1.0), std::vector<double>(count, -1.0)};
  ComputeLocalMean(source, region_size, maps.mean.data(), placement);
  // The variance call is handed the mean map, so the mean has to be computed first; in the other
  // order it would be given the -1.0 placeholders.
  ComputeLocalVariance(source, region_size, maps.mean.data(), maps.variance.data(), placement);
  return maps;
}

// Stricter than == on zeros, since 0.0 and -0.0 differ in their sign bit, and looser on NaN, which
// == never finds equal to itself. Any two NaNs match here whatever their sign or payload, so only
// numbers are held to the exact bits.
bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The expected lists set how many entries are compared, so an empty list checks nothing for that
// map. A list that is filled needs width * height values in row order.
struct WorkedExample {
  const char* name;
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> pixels;
  int32_t region_size;
  std::vector<double> mean;
  std::vector<double> variance;
};

TEST(LocalStatistics, WorkedExamples) {
  const double nan = std::nan("");
  std::vector<uint8_t> row_of_nine(9, 0);
  std::vector<uint8_t> bright_at_7 = row_of_nine, bright_at_2 = row_of_nine;
  bright_at_7[7] = 255;
  bright_at_2[2] = 255;
  // On the checkerboard, the window of (0,0) falls on the corner pixel four times, giving 0 and 0.
  // At (1,0) it holds 0 and 255 twice each: the mean is 127.5 and the variance 65025 / 2 - 127.5 *
  // 127.5 = 16256.25.
  const WorkedExample examples[] = {
      {"region 1 reads the pixel up and to the left",
       3,
       3,
       {10, 20, 30, 40, 50, 60, 70, 80, 90},
       1,
       {10, 10, 20, 10, 10, 20, 40, 40, 50},
       {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"region 2 on a checkerboard",
       2,
       2,
       {0, 255, 255, 0},
       2,
       {0, 127.5, 127.5, 127.5},
       {0, 16256.25, 16256.25, 16256.25}},
      {"region 3 counts edge pixels several times",
       3,
       3,
       {10, 20, 30, 40, 50, 60, 70, 80, 90},
       3,
       // (4*10 + 2*20 + 2*40 + 50) / 9 at (0,0); the whole image at the centre.
       {210.0 / 9, 270.0 / 9, 330.0 / 9, 390.0 / 9, 450.0 / 9, 510.0 / 9, 570.0 / 9, 630.0 / 9,
        690.0 / 9},
       {}},
      {"region 5: window of column 4 is columns 3 to 7", 9, 1, bright_at_7, 5, {}, {}},
      {"region 5: a bright pixel left of the window", 9, 1, bright_at_2, 5, {}, {}},
      {"region 0 is an empty window", 2, 1, {5, 6}, 0, {nan, nan}, {nan, nan}},
      {"a negative region is an empty window", 1, 1, {5}, -5, {nan}, {nan}},
  };
  for (const WorkedExample& example : examples) {
    SCOPED_TRACE(example.name);
    BitmapHandle source = MakeGreyBitmap(example.width, example.height, example.pixels);
    Maps maps = ComputeMaps(source.get(), example.region_size);
    for (size_t i = 0; i < example.mean.size(); ++i) {
      EXPECT_TRUE(SameDouble(maps.mean[i], example.mean[i])) << i << ": " << maps.mean[i];
    }
    for (size_t i = 0; i < example.variance.size(); ++i) {
      EXPECT_TRUE(SameDouble(maps.variance[i], example.variance[i]))
          << i << ": " << maps.variance[i];
    }
  }
  // The two region-5 rows, at column 4: mean 51 and variance 10404, or 0 and 0.
  BitmapHandle inside = MakeGreyBitmap(9, 1, bright_at_7);
  // One pixel in five is 255, so the mean is 255 / 5 = 51 and the variance 65025 / 5 - 51 * 51 =
  // 10404. A centred window would cover columns 2 to 6 and swap the results of the two rows.
  Maps maps = ComputeMaps(inside.get(), 5);
  EXPECT_EQ(maps.mean[4], 51.0);
  EXPECT_EQ(maps.variance[4], 10404.0);
  BitmapHandle outside = MakeGreyBitmap(9, 1, bright_at_2);
  maps = ComputeMaps(outside.get(), 5);
  EXPECT_EQ(maps.mean[4], 0.0);
  EXPECT_EQ(maps.variance[4], 0.0);
}

TEST(LocalStatistics, UniformImagesHaveExactMeanAndZeroVariance) {
  for (uint8_t value : {uint8_t{0}, uint8_t{1}, uint8_t{77}, uint8_t{255}}) {
    BitmapHandle source = MakeGreyBitmap(5, 4, std::vector<uint8_t>(20, value));
    // For value 255 the squares in a 181 by 181 window add up to 2130284025, which fits a signed
    // 32-bit integer; at 182 they reach 2153888100, which does not.
    for (int32_t region_size : {1, 2, 3, 4, 7, 181, 182, 3000, 1 << 23}) {
      Maps maps = ComputeMaps(source.get(), region_size);
      for (size_t i = 0; i < maps.mean.size(); ++i) {
        ASSERT_EQ(maps.mean[i], value) << "region " << region_size;
        ASSERT_EQ(maps.variance[i], 0.0) << "region " << region_size;
      }
    }
  }
}

TEST(LocalStatistics, EqualTheDefinitionBitForBitOnRandomImages) {
  std::mt19937 random(2024);
  const uint32_t widths[] = {1, 2, 3, 5, 8, 13};
  const uint32_t heights[] = {1, 2, 4, 9};
  // Sizes of 0 and below have to give NaN at every pixel. From 15 up the window is larger than the
  // largest image, 13 by 9, in both directions, so edge pixels are counted repeatedly.
  const int32_t region_sizes[] = {-3, 0, 1, 2, 3, 4, 6, 9, 15, 30, 181, 182, 1 << 23, INT32_MAX};
  for (uint32_t width : widths) {
    for (uint32_t height : heights) {
      BitmapHandle source = MakeGreyBitmap(
          width, height, RandomPixels(size_t{width} * height, random, width % 2 == 0),
          static_cast<uint8_t>(random()));
      for (int32_t region_size : region_sizes) {
        for (bool centred : {false, true}) {
          Maps maps =
              ComputeMaps(source.get(), region_size,
                          centred ? WindowPlacement::kCentred : WindowPlacement::kOneBefore);
          for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
              size_t i = size_t{y} * width + x;
              // The first pixel that differs ends the whole test, so a broken map yields one
              // message with its size, region and position instead of thousands.
              ASSERT_TRUE(
                  SameDouble(maps.mean[i], ReferenceMean(source.get(), region_size, x, y, centred)))
                  << width << "x" << height << " region " << region_size
                  << (centred ? " centred" : "") << " at " << x << "," << y;
              ASSERT_TRUE(SameDouble(maps.variance[i],
                                     ReferenceVariance(source.get(), region_size, x, y, centred)))
                  << width << "x" << height << " region " << region_size
                  << (centred ? " centred" : "") << " at " << x << "," << y;
            }
          }
        }
      }
    }
  }
}

}  // namespace
