// The running-sum kernel and the direct fallback against the reference sums,
// over a table of image shapes, pitches and window sizes, for the window that
// starts one before its pixel and for the centred one.
#include "threshold/window_sums.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/reference.h"

namespace {

// Padding is the number of bytes after each row that belong to no pixel; a row starts width +
// padding bytes after the one before it.
struct Shape {
  uint32_t width;
  uint32_t height;
  uint32_t padding;
};

// How far before its pixel each kind of window starts, by the definition.
int64_t Offset(int64_t region_size, bool centred) { return centred ? (region_size - 1) / 2 : 1; }

// Runs the kernel over scanlines first..end - 1 and checks every sum, for
// both kinds of window.
void ExpectKernelMatchesReference(const std::vector<uint8_t>& bits, const Shape& shape,
                                  int64_t region_size, uint32_t first, uint32_t end) {
  // The reference gets the whole image even when the kernel is given a band, so the sums for
  // scanline first must already include the rows above it that its window reaches.
  uint32_t pitch = shape.width + shape.padding;
  GreyView image = {bits.data(), pitch, shape.width, shape.height};
  // For region 5 the window covers x - 1 to x + 3, or x - 2 to x + 2 when centred. For regions 3
  // and 4 both offsets are 1 and the two passes check the same window.
  for (bool centred : {false, true}) {
    uint32_t next = first;
    // The element types are left open because the width of the sums changes with the region size;
    // each sum is widened to ReferenceSum before it is compared.
    bool visited = VisitWindowSums(
        image, region_size, Offset(region_size, centred), first, end,
        [&](uint32_t y, const auto* value_sums, const auto* square_sums) {
          // Scanlines must arrive in ascending order with no gap or repeat. A failed assertion
          // leaves only this callback, so the kernel still goes on to the later scanlines.
          ASSERT_EQ(y, next++);
          for (uint32_t x = 0; x < shape.width; ++x) {
            ReferenceSum values = ReferenceWindowSum(bits.data(), shape.width, shape.height, pitch,
                                                     region_size, x, y, 1, centred);
            ReferenceSum squares = ReferenceWindowSum(bits.data(), shape.width, shape.height, pitch,
                                                      region_size, x, y, 2, centred);
            ASSERT_TRUE(ReferenceSum{value_sums[x]} == values)
                << "value sum at " << x << "," << y << " region " << region_size
                << (centred ? " centred" : "");
            ASSERT_TRUE(ReferenceSum{square_sums[x]} == squares)
                << "square sum at " << x << "," << y << " region " << region_size
                << (centred ? " centred" : "");
          }
        });
    ASSERT_TRUE(visited);
    // Catches a kernel that reports success but stops before the last scanline of the band, which
    // the check inside the callback cannot notice.
    EXPECT_EQ(next, end);
  }
}

// The generator is taken by reference, so successive calls continue one sequence and each shape
// gets its own bytes, the same ones on every run.
std::vector<uint8_t> RandomBytes(size_t count, std::mt19937& random) {
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

TEST(WindowSums, RunningSumsEqualTheDefinitionForEveryShapeAndWindow) {
  const Shape shapes[] = {{1, 1, 0}, {1, 7, 3}, {7, 1, 1},  {2, 2, 2},  {5, 3, 0},
                          {3, 9, 5}, {8, 8, 0}, {13, 6, 3}, {17, 11, 7}};
  // The sizes run from a single pixel to windows far larger than the largest shape, 17 by 11,
  // where nearly all of a sum comes from repeated edge pixels.
  const int64_t region_sizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 16, 23, 40, 256, 257};
  std::mt19937 random(12345);
  for (const Shape& shape : shapes) {
    // Random padding bytes too: they must never reach a sum.
    std::vector<uint8_t> bits =
        RandomBytes(size_t{shape.width + shape.padding} * shape.height, random);
    for (int64_t region_size : region_sizes) {
      SCOPED_TRACE(testing::Message()
                   << shape.width << "x" << shape.height << " region " << region_size);
      ExpectKernelMatchesReference(bits, shape, region_size, 0, shape.height);
    }
  }
}

TEST(WindowSums, AnyBandOfScanlinesStartsCorrectly) {
  Shape shape = {9, 12, 3};
  std::mt19937 random(7);
  std::vector<uint8_t> bits =
      RandomBytes(size_t{shape.width + shape.padding} * shape.height, random);
  // Regions 14 and 15 exceed the height of 12, so their windows run past the image at the top, the
  // bottom or both.
  for (int64_t region_size : {1, 2, 3, 5, 14, 15}) {
    for (uint32_t first = 0; first < shape.height; first += 1) {
      // Band lengths are 1, 5 and 9 as far as they fit: first 3 gives ends 4, 8 and 12, while
      // first 11 gives only 12.
      for (uint32_t end = first + 1; end <= shape.height; end += 4) {
        SCOPED_TRACE(testing::Message()
                     << "band " << first << ".." << end << " region " << region_size);
        ExpectKernelMatchesReference(bits, shape, region_size, first, end);
      }
    }
  }
}

TEST(WindowSums, WindowsFarLargerThanTheImageStayExact) {
  // Around the switches from 32-bit to 64-bit and 128-bit sums, and at the
  // largest size; an image of 255 gives the largest sums of squares.
  const int64_t region_sizes[] = {kLargestSmallRegion,  kLargestSmallRegion + 1,  1 << 23,
                                  kLargestNarrowRegion, kLargestNarrowRegion + 1, INT32_MAX};
  Shape shape = {4, 3, 1};
  // The padding is 255 as well, so a sum that took it in would look right here; the random image
  // below can tell the difference. At INT32_MAX the squares add up to about 3.0e23, far beyond 64
  // bits.
  std::vector<uint8_t> bits(size_t{shape.width + shape.padding} * shape.height, 255);
  std::mt19937 random(99);
  std::vector<uint8_t> random_bits = RandomBytes(bits.size(), random);
  for (int64_t region_size : region_sizes) {
    SCOPED_TRACE(region_size);
    ExpectKernelMatchesReference(bits, shape, region_size, 0, shape.height);
    // Starting at scanline 1 makes the kernel set up its first sums away from the top edge, with
    // these very large windows too.
    ExpectKernelMatchesReference(random_bits, shape, region_size, 1, shape.height);
  }
}

TEST(WindowSums, DirectSumEqualsTheDefinition) {
  std::mt19937 random(3);
  for (const Shape& shape : {Shape{1, 1, 0}, Shape{6, 4, 2}, Shape{3, 7, 1}}) {
    uint32_t pitch = shape.width + shape.padding;
    std::vector<uint8_t> bits = RandomBytes(size_t{pitch} * shape.height, random);
    GreyView image = {bits.data(), pitch, shape.width, shape.height};
    // The braces need one common type for the list to be deduced, hence int64_t on each element.
    for (int64_t region_size :
         {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{9}, int64_t{INT32_MAX}}) {
      for (bool centred : {false, true}) {
        for (uint32_t y = 0; y < shape.height; ++y) {
          for (uint32_t x = 0; x < shape.width; ++x) {
            // Neither sum is given a starting value, so SumWindowDirect has to assign both rather
            // than add to what is there.
            WideSum values, squares;
            SumWindowDirect(image, region_size, Offset(region_size, centred), x, y, &values,
                            &squares);
            EXPECT_TRUE(values == ReferenceWindowSum(bits.data(), shape.width, shape.height, pitch,
                                                     region_size, x, y, 1, centred));
            EXPECT_TRUE(squares == ReferenceWindowSum(bits.data(), shape.width, shape.height, pitch,
                                                      region_size, x, y, 2, centred));
          }
        }
      }
    }
  }
}

}  // namespace
