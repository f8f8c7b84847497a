// OrientAsExifSays on a small JPEG at 300 x 150 dpi for each EXIF orientation
// from 1 to 8, against FreeImage's own JPEG_EXIFROTATE turn of the same file
// and against the orientation's definition at the corners, with the
// resolutions swapped where it turns by a quarter; a CMYK page still CMYK
// once turned; other formats and orientations left alone.
#include "cli/worker/exif_orientation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_bitmaps.h"

namespace {

std::vector<BYTE> ReadFixture(const char* name) {
  std::ifstream file(std::string(DORVIK_TEST_DATA) + "/exif/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The file with its orientation tag (big-endian, as PIL writes it: tag 0x0112,
// SHORT, count 1) set to value.
std::vector<BYTE> WithOrientation(std::vector<BYTE> file, unsigned value) {
  const BYTE kEntry[] = {0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00};
  for (size_t i = 0; i + sizeof kEntry < file.size(); ++i) {
    if (std::memcmp(file.data() + i, kEntry, sizeof kEntry) == 0) {
      file[i + sizeof kEntry] = static_cast<BYTE>(value);
      return file;
    }
  }
  ADD_FAILURE() << "no orientation tag in the fixture";
  return file;
}

// The same with the tag stored as a LONG (type 4), as some writers do.
std::vector<BYTE> WithLongOrientation(std::vector<BYTE> file, unsigned value) {
  const BYTE kEntry[] = {0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01};
  for (size_t i = 0; i + sizeof kEntry + 4 <= file.size(); ++i) {
    if (std::memcmp(file.data() + i, kEntry, sizeof kEntry) == 0) {
      const BYTE kLong[] = {0x00, 0x04, 0x00, 0x00, 0x00,
                            0x01, 0x00, 0x00, 0x00, static_cast<BYTE>(value)};
      std::memcpy(file.data() + i + 2, kLong, sizeof kLong);
      return file;
    }
  }
  ADD_FAILURE() << "no orientation tag in the fixture";
  return file;
}

BitmapHandle Decode(std::vector<BYTE>& file, int flags) {
  FIMEMORY* memory = FreeImage_OpenMemory(file.data(), static_cast<DWORD>(file.size()));
  BitmapHandle bitmap(FreeImage_LoadFromMemory(FIF_JPEG, memory, flags));
  FreeImage_CloseMemory(memory);
  return bitmap;
}

// The bytes of the pixel in column x, row y counted from the top.
std::vector<BYTE> PixelAt(FIBITMAP* bitmap, uint32_t x, uint32_t y) {
  unsigned bytes = FreeImage_GetBPP(bitmap) / 8;
  const BYTE* scanline =
      FreeImage_GetScanLine(bitmap, static_cast<int>(FreeImage_GetHeight(bitmap) - 1 - y));
  return {scanline + x * bytes, scanline + (x + 1) * bytes};
}

TEST(OrientAsExifSays, EachOrientationOfAJpeg) {
  for (const char* fixture : {"colour.jpg", "grey.jpg"}) {
    std::vector<BYTE> original = ReadFixture(fixture);
    ASSERT_FALSE(original.empty()) << fixture;
    for (unsigned orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(fixture) + " orientation " + std::to_string(orientation));
      std::vector<BYTE> file = WithOrientation(original, orientation);
      BitmapHandle stored = Decode(file, 0);
      BitmapHandle by_freeimage = Decode(file, JPEG_EXIFROTATE);
      BitmapHandle page = Decode(file, 0);
      ASSERT_TRUE(stored && by_freeimage && page);
      ASSERT_EQ(FreeImage_GetWidth(stored.get()), 13u);
      ASSERT_EQ(FreeImage_GetHeight(stored.get()), 7u);
      EXPECT_EQ(ExifOrientation(page.get()), orientation);
      FIBITMAP* unowned = page.get();
      BitmapHandle turned(OrientAsExifSays(FIF_JPEG, page.release()));
      ASSERT_TRUE(turned);
      if (orientation == 1) {
        EXPECT_EQ(turned.get(), unowned);
      }

      bool quarter = orientation >= 5;
      uint32_t width = FreeImage_GetWidth(turned.get()), height = FreeImage_GetHeight(turned.get());
      EXPECT_EQ(width, quarter ? 7u : 13u);
      EXPECT_EQ(height, quarter ? 13u : 7u);
      EXPECT_EQ(FreeImage_GetBPP(turned.get()), FreeImage_GetBPP(stored.get()));
      EXPECT_EQ(FreeImage_GetDotsPerMeterX(turned.get()), quarter ? 5906u : 11811u);
      EXPECT_EQ(FreeImage_GetDotsPerMeterY(turned.get()), quarter ? 11811u : 5906u);
      if (FreeImage_GetBPP(turned.get()) == 8) {
        const RGBQUAD* palette = FreeImage_GetPalette(turned.get());
        for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(palette[i].rgbGreen, i);
      }

      ASSERT_EQ(FreeImage_GetWidth(by_freeimage.get()), width);
      ASSERT_EQ(FreeImage_GetHeight(by_freeimage.get()), height);
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          ASSERT_EQ(PixelAt(turned.get(), x, y), PixelAt(by_freeimage.get(), x, y))
              << "at " << x << "," << y;
        }
      }

      // Where the stored picture's top-left pixel is to be shown, from the
      // tag's definition of its 0th row and 0th column.
      struct Corner {
        uint32_t x, y;
      };
      const Corner kTopLeftGoesTo[] = {
          {0, 0}, {width - 1, 0}, {width - 1, height - 1}, {0, height - 1},
          {0, 0}, {width - 1, 0}, {width - 1, height - 1}, {0, height - 1}};
      Corner corner = kTopLeftGoesTo[orientation - 1];
      EXPECT_EQ(PixelAt(turned.get(), corner.x, corner.y), PixelAt(stored.get(), 0, 0));
      // And the stored top row runs along the shown top (1-4) or down the
      // shown side (5-8).
      Corner next = corner;
      if (quarter) {
        next.y = corner.y == 0 ? 1 : corner.y - 1;
      } else {
        next.x = corner.x == 0 ? 1 : corner.x - 1;
      }
      EXPECT_EQ(PixelAt(turned.get(), next.x, next.y), PixelAt(stored.get(), 1, 0));
    }
  }
}

// --grey loads a CMYK JPEG as its inks, which FreeImage tells from RGBA only
// by a flag of the page's colour profile: a turned page keeps it.
TEST(OrientAsExifSays, ACmykPageStaysCmyk) {
  std::vector<BYTE> original = ReadFixture("cmyk.jpg");
  ASSERT_FALSE(original.empty());
  for (unsigned orientation = 2; orientation <= 8; ++orientation) {
    std::vector<BYTE> file = WithOrientation(original, orientation);
    BitmapHandle page = Decode(file, JPEG_CMYK);
    BitmapHandle by_freeimage = Decode(file, JPEG_CMYK | JPEG_EXIFROTATE);
    ASSERT_TRUE(page && by_freeimage);
    ASSERT_EQ(FreeImage_GetColorType(page.get()), FIC_CMYK);
    BitmapHandle turned(OrientAsExifSays(FIF_JPEG, page.release()));
    ASSERT_TRUE(turned);
    EXPECT_EQ(FreeImage_GetColorType(turned.get()), FIC_CMYK) << orientation;
    EXPECT_EQ(PixelAt(turned.get(), 0, 0), PixelAt(by_freeimage.get(), 0, 0)) << orientation;
  }
}

TEST(ExifOrientation, ReadsTheTagStoredAsALongToo) {
  std::vector<BYTE> original = ReadFixture("colour.jpg");
  for (unsigned orientation = 1; orientation <= 8; ++orientation) {
    std::vector<BYTE> file = WithLongOrientation(original, orientation);
    BitmapHandle page = Decode(file, 0);
    ASSERT_TRUE(page);
    EXPECT_EQ(ExifOrientation(page.get()), orientation);
  }
}

TEST(OrientAsExifSays, LeavesOtherFormatsAndOrientationsAlone) {
  std::vector<BYTE> original = ReadFixture("colour.jpg");
  struct Case {
    FREE_IMAGE_FORMAT format;
    unsigned value;
  };
  // FreeImage reads the tag whatever the format; only a JPEG's counts. 0 and
  // 9 are not orientations.
  for (Case c : {Case{FIF_TIFF, 6}, Case{FIF_PNG, 3}, Case{FIF_JPEG, 0}, Case{FIF_JPEG, 9}}) {
    std::vector<BYTE> file = WithOrientation(original, c.value);
    BitmapHandle page = Decode(file, 0);
    ASSERT_TRUE(page);
    FIBITMAP* unowned = page.get();
    BitmapHandle same(OrientAsExifSays(c.format, page.release()));
    EXPECT_EQ(same.get(), unowned) << c.format << " " << c.value;
    EXPECT_EQ(FreeImage_GetWidth(same.get()), 13u);
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(same.get()), 11811u);
  }
  BitmapHandle untagged = MakeGreyBitmap(3, 2, std::vector<uint8_t>(6, 9));
  EXPECT_EQ(ExifOrientation(untagged.get()), 1u);
}

}  // namespace
