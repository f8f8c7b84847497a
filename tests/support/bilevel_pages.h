// Bilevel pages of many shapes and kinds for the G4 coder's tests, and the
// strip libtiff's own encoder makes of each.
#ifndef DORVIK_TESTS_SUPPORT_BILEVEL_PAGES_H_
#define DORVIK_TESTS_SUPPORT_BILEVEL_PAGES_H_

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cli/output/tiff_writer.h"

enum class Kind {
  kWhite,
  kBlack,
  kSpeckle,
  kSparse,
  kText,
  kStripes,
  kLongRuns,
  kCheckerboard,
  kBarredRows,
  kSteps
};

// A page's scanlines with two bytes of padding after each, the padding and
// the bits past the width random: neither is part of the picture.
struct TestPage {
  std::vector<uint8_t> bits;
  BilevelPage page;
};

inline void SetPixel(TestPage& test, uint32_t x, uint32_t y, bool white) {
  uint8_t& byte = test.bits[size_t{y} * test.page.row_bytes + x / 8];
  uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
  byte = static_cast<uint8_t>(white ? byte | mask : byte & ~mask);
}

inline TestPage MakePage(uint32_t width, uint32_t height, Kind kind, unsigned seed) {
  TestPage test;
  size_t row_bytes = (size_t{width} + 7) / 8 + 2;
  test.bits.resize(row_bytes * height);
  std::mt19937 random(seed);
  for (uint8_t& byte : test.bits) byte = static_cast<uint8_t>(random());
  test.page = {test.bits.data(), row_bytes, width, height, 0, 0};
  std::uniform_int_distribution<uint32_t> column(0, width - 1);
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t x = 0;
    bool white = random() % 2 == 0;
    while (x < width) {
      uint32_t run = 1;
      switch (kind) {
        case Kind::kWhite:
        case Kind::kBlack:
          run = width;
          white = kind == Kind::kWhite;
          break;
        case Kind::kSpeckle:
          white = random() % 2 == 0;
          break;
        case Kind::kSparse:
          white = random() % 30 != 0;
          break;
        case Kind::kText:
        case Kind::kStripes:
          run = 0;
          break;
        case Kind::kCheckerboard:
          // A change at every pixel, so at every bit of every word.
          white = (x + y) % 2 == 0;
          break;
        case Kind::kBarredRows:
          run = width;
          white = y % 2 == 0;
          break;
        case Kind::kSteps: {
          // One change per row, at a column that moves by 7 each row, so
          // that it falls on every bit of a word and either side of its ends.
          uint32_t edge = y * 7 % width;
          run = x < edge ? edge - x : width - x;
          white = x < edge;
          break;
        }
        case Kind::kLongRuns: {
          // Runs around the make-up codes' limits, and longer than any one code.
          uint32_t choice = random() % 4;
          run = choice == 0   ? 1 + random() % 70
                : choice == 1 ? 1700 + random() % 1000
                : choice == 2 ? 2550 + random() % 90
                              : 5000 + random() % 1200;
          white = !white;
          break;
        }
      }
      if (run == 0) break;
      for (uint32_t k = 0; k < run && x < width; ++k, ++x) SetPixel(test, x, y, white);
    }
  }
  if (kind == Kind::kText) {
    // Black blocks of glyph sizes on white.
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) SetPixel(test, x, y, true);
    }
    for (uint32_t glyph = 0; glyph < width * height / 400 + 1; ++glyph) {
      uint32_t left = column(random), top = random() % height;
      uint32_t glyph_width = 2 + random() % 30, glyph_height = 2 + random() % 40;
      for (uint32_t y = top; y < std::min(height, top + glyph_height); ++y) {
        for (uint32_t x = left; x < std::min(width, left + glyph_width); ++x) {
          SetPixel(test, x, y, random() % 8 == 0);
        }
      }
    }
  }
  if (kind == Kind::kStripes) {
    // Edges that move by -5 to 5 pixels from row to row: every vertical
    // mode, pass mode and horizontal mode for small moves.
    std::vector<int64_t> edges;
    for (int64_t x = 3; x < width; x += 4 + random() % 20) edges.push_back(x);
    for (uint32_t y = 0; y < height; ++y) {
      bool white = true;
      size_t next = 0;
      for (uint32_t x = 0; x < width; ++x) {
        while (next < edges.size() && edges[next] <= x) {
          white = !white;
          ++next;
        }
        SetPixel(test, x, y, white);
      }
      for (int64_t& edge : edges) edge += static_cast<int64_t>(random() % 11) - 5;
      std::sort(edges.begin(), edges.end());
    }
  }
  return test;
}

// What libtiff's own encoder makes of the page: its rows written top to
// bottom as scanlines into a file, and the strip read back as it is stored.
inline std::string LibtiffStrip(const BilevelPage& page, const std::string& path) {
  TIFF* out = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return "";
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, page.height);
  TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  std::vector<uint8_t> row(page.row_bytes);
  for (uint32_t y = 0; y < page.height; ++y) {
    const uint8_t* scanline = page.rows + size_t{page.height - 1 - y} * page.row_bytes;
    row.assign(scanline, scanline + page.row_bytes);
    EXPECT_EQ(TIFFWriteScanline(out, row.data(), y, 0), 1);
  }
  TIFFClose(out);
  TIFF* in = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(in, nullptr);
  if (in == nullptr) return "";
  uint64_t* sizes = nullptr;
  TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &sizes);
  std::string strip(sizes[0], '\0');
  EXPECT_EQ(TIFFReadRawStrip(in, 0, strip.data(), static_cast<tmsize_t>(strip.size())),
            static_cast<tmsize_t>(strip.size()));
  TIFFClose(in);
  return strip;
}

#endif  // DORVIK_TESTS_SUPPORT_BILEVEL_PAGES_H_
