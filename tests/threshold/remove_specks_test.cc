// The despeckling stage against its definition (the reference's flood fill
// over every pixel): on pictures drawn by hand and on random ones of awkward
// sizes, with padding bits and bytes that must stay as they are.
#include "threshold/remove_specks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/reference.h"

namespace {

// white[y * width + x]: true for a white pixel.
struct Picture {
  uint32_t width;
  uint32_t height;
  std::vector<bool> white;
};

// '#' is black.
Picture FromText(const std::vector<std::string>& lines) {
  Picture picture{static_cast<uint32_t>(lines[0].size()), static_cast<uint32_t>(lines.size()), {}};
  for (const std::string& line : lines) {
    for (char c : line) picture.white.push_back(c != '#');
  }
  return picture;
}

// The picture in packed rows of row_bytes, a clear bit black; the padding
// bits and bytes are clear, black as it were, so that reading or changing
// them shows.
std::vector<uint8_t> Pack(const Picture& picture, size_t row_bytes) {
  std::vector<uint8_t> rows(row_bytes * picture.height, 0);
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      if (picture.white[size_t{y} * picture.width + x]) {
        rows[y * row_bytes + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
      }
    }
  }
  return rows;
}

void ExpectRemovesAsDefined(const Picture& picture, uint32_t largest_area) {
  size_t row_bytes = (picture.width + 7) / 8 + 2;
  std::vector<uint8_t> rows = Pack(picture, row_bytes);
  ASSERT_TRUE(RemoveSpecks(rows.data(), row_bytes, picture.width, picture.height, largest_area));
  Picture expected = picture;
  ReferenceRemoveSpecks(&expected.white, picture.width, picture.height, largest_area);
  EXPECT_EQ(rows, Pack(expected, row_bytes));
}

TEST(RemoveSpecks, RemovesTheComponentsDrawnByHand) {
  // Diagonal neighbours are one component; so are pixels on the edges.
  Picture picture = FromText({
      "#..#....",
      ".#......",
      "......##",
      "##.#..##",
  });
  struct Case {
    uint32_t largest_area;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {0, {"#..#....", ".#......", "......##", "##.#..##"}},
      {1, {"#.......", ".#......", "......##", "##....##"}},
      {2, {"........", "........", "......##", "......##"}},
      {3, {"........", "........", "......##", "......##"}},
      {4, {"........", "........", "........", "........"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("largest area " + std::to_string(c.largest_area));
    size_t row_bytes = 1;
    std::vector<uint8_t> rows = Pack(picture, row_bytes);
    ASSERT_TRUE(
        RemoveSpecks(rows.data(), row_bytes, picture.width, picture.height, c.largest_area));
    EXPECT_EQ(rows, Pack(FromText(c.expected), row_bytes));
  }
}

TEST(RemoveSpecks, AgreesWithAFloodFillOnAnyPicture) {
  struct Size {
    uint32_t width, height;
  };
  const Size sizes[] = {{1, 1}, {1, 23}, {23, 1}, {8, 8}, {9, 5}, {17, 13}, {64, 3}, {70, 40}};
  std::mt19937 random(3);
  for (const Size& size : sizes) {
    for (double density : {0.05, 0.3, 0.5, 0.7, 1.0}) {
      Picture picture{size.width, size.height, {}};
      std::bernoulli_distribution black(density);
      for (size_t i = 0; i < size_t{size.width} * size.height; ++i) {
        picture.white.push_back(!black(random));
      }
      for (uint32_t largest_area : {1u, 2u, 3u, 5u, 12u, 40u, 100000u, UINT32_MAX}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                     ", density " + std::to_string(density) + ", largest area " +
                     std::to_string(largest_area));
        ExpectRemovesAsDefined(picture, largest_area);
      }
    }
  }
}

TEST(RemoveSpecks, AnEmptyPictureOrAreaChangesNothing) {
  std::vector<uint8_t> rows = {0x00, 0x5A};
  std::vector<uint8_t> before = rows;
  EXPECT_TRUE(RemoveSpecks(rows.data(), 1, 0, 2, 5));
  EXPECT_TRUE(RemoveSpecks(rows.data(), 1, 8, 0, 5));
  EXPECT_TRUE(RemoveSpecks(rows.data(), 1, 8, 2, 0));
  EXPECT_EQ(rows, before);
}

}  // namespace
