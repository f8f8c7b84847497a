// The TIFF encoder: byte for byte what FreeImage's own writer makes of the
// same 1-bit picture, pages that read back as written, and every failure of
// the file reported.
#include "cli/tiff_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/test_bitmaps.h"

namespace {

// A random 1-bit bitmap with the command's palette (0 black, 1 white).
BitmapHandle RandomBilevelBitmap(uint32_t width, uint32_t height, uint32_t dots_per_meter_x,
                                 uint32_t dots_per_meter_y, unsigned seed) {
  BitmapHandle bitmap(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 1));
  RGBQUAD* palette = FreeImage_GetPalette(bitmap.get());
  palette[0] = {0, 0, 0, 0};
  palette[1] = {255, 255, 255, 0};
  std::mt19937 random(seed);
  uint32_t pitch = FreeImage_GetPitch(bitmap.get());
  BYTE* bits = FreeImage_GetBits(bitmap.get());
  for (size_t i = 0; i < size_t{pitch} * height; ++i) bits[i] = static_cast<BYTE>(random());
  FreeImage_SetDotsPerMeterX(bitmap.get(), dots_per_meter_x);
  FreeImage_SetDotsPerMeterY(bitmap.get(), dots_per_meter_y);
  return bitmap;
}

BilevelPage PageOf(FIBITMAP* bitmap) {
  return {FreeImage_GetBits(bitmap),          FreeImage_GetPitch(bitmap),
          FreeImage_GetWidth(bitmap),         FreeImage_GetHeight(bitmap),
          FreeImage_GetDotsPerMeterX(bitmap), FreeImage_GetDotsPerMeterY(bitmap)};
}

// What FreeImage's own writer makes of bitmap, as a file: in memory the byte
// that aligns the directory would be whatever the buffer held.
std::string FreeImageTiffBytes(FIBITMAP* bitmap, const std::string& path) {
  EXPECT_TRUE(FreeImage_Save(FIF_TIFF, bitmap, path.c_str(), 0));
  return ReadFile(path);
}

// The offset of the first byte where two files differ, or -1.
long FirstDifference(const std::string& first, const std::string& second) {
  for (size_t i = 0; i < std::min(first.size(), second.size()); ++i) {
    if (first[i] != second[i]) return static_cast<long>(i);
  }
  return first.size() == second.size() ? -1
                                       : static_cast<long>(std::min(first.size(), second.size()));
}

class TiffWriter : public testing::Test {
 protected:
  void SetUp() override { directory_ = MakeTemporaryDirectory(); }
  void TearDown() override { RemoveTree(directory_); }

  // Writes pages into a new file; returns whether the writer succeeded.
  bool Write(const std::vector<BilevelPage>& pages, const std::string& name) {
    int descriptor = open((directory_ + "/" + name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    bool written = WriteBilevelTiff(descriptor, pages.data(), pages.size());
    close(descriptor);
    return written;
  }

  std::string directory_;
};

TEST_F(TiffWriter, OnePageIsByteForByteWhatFreeImageWrites) {
  const struct {
    uint32_t width, height, dots_per_meter_x, dots_per_meter_y;
  } cases[] = {
      {1, 1, 0, 0},           {9, 3, 1, 19},         {384, 191, 2835, 2835},
      {45, 23, 23622, 11811}, {1003, 57, 39370, 20}, {64, 400, 100000, 11812},
  };
  unsigned seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    BitmapHandle bitmap =
        RandomBilevelBitmap(c.width, c.height, c.dots_per_meter_x, c.dots_per_meter_y, ++seed);
    ASSERT_TRUE(Write({PageOf(bitmap.get())}, "page.tif"));
    std::string ours = ReadFile(directory_ + "/page.tif");
    std::string theirs = FreeImageTiffBytes(bitmap.get(), directory_ + "/freeimage.tif");
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_EQ(FirstDifference(ours, theirs), -1);
  }
}

TEST_F(TiffWriter, PagesReadBackInOrderWithTheirSizesAndResolutions) {
  std::vector<BitmapHandle> bitmaps;
  bitmaps.push_back(RandomBilevelBitmap(31, 7, 11811, 11811, 1));
  bitmaps.push_back(RandomBilevelBitmap(8, 40, 23622, 3937, 2));
  bitmaps.push_back(RandomBilevelBitmap(100, 1, 0, 0, 3));
  std::vector<BilevelPage> pages;
  for (const BitmapHandle& bitmap : bitmaps) pages.push_back(PageOf(bitmap.get()));
  ASSERT_TRUE(Write(pages, "pages.tif"));
  std::string path = directory_ + "/pages.tif";
  FIMULTIBITMAP* read = FreeImage_OpenMultiBitmap(FIF_TIFF, path.c_str(), FALSE, TRUE, TRUE, 0);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(FreeImage_GetPageCount(read), 3);
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    FIBITMAP* page = FreeImage_LockPage(read, index);
    FIBITMAP* expected = bitmaps[index].get();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(FreeImage_GetBPP(page), 1u);
    EXPECT_EQ(FreeImage_GetWidth(page), FreeImage_GetWidth(expected));
    EXPECT_EQ(FreeImage_GetHeight(page), FreeImage_GetHeight(expected));
    // The resolution as FreeImage reads back its own TIFF of the same page.
    std::string own = directory_ + "/own.tif";
    FreeImageTiffBytes(expected, own);
    BitmapHandle own_page(FreeImage_Load(FIF_TIFF, own.c_str(), 0));
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(page), FreeImage_GetDotsPerMeterX(own_page.get()));
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(page), FreeImage_GetDotsPerMeterY(own_page.get()));
    for (uint32_t y = 0; y < FreeImage_GetHeight(page); ++y) {
      for (uint32_t x = 0; x < FreeImage_GetWidth(page); ++x) {
        BYTE got = 0, want = 0;
        FreeImage_GetPixelIndex(page, x, y, &got);
        FreeImage_GetPixelIndex(expected, x, y, &want);
        ASSERT_EQ(got, want) << x << "," << y;
      }
    }
    FreeImage_UnlockPage(read, page, FALSE);
  }
  FreeImage_CloseMultiBitmap(read, 0);
}

TEST_F(TiffWriter, EveryFailureOfTheFileIsReported) {
  BitmapHandle bitmap = RandomBilevelBitmap(300, 300, 0, 0, 4);
  BilevelPage page = PageOf(bitmap.get());
  // A full disk, a descriptor open for reading only, a closed descriptor.
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_FALSE(WriteBilevelTiff(full, &page, 1));
  close(full);
  WriteFile(directory_ + "/read-only", "");
  int read_only = open((directory_ + "/read-only").c_str(), O_RDONLY);
  EXPECT_FALSE(WriteBilevelTiff(read_only, &page, 1));
  close(read_only);
  EXPECT_FALSE(WriteBilevelTiff(-1, &page, 1));
  // No pages at all is no picture.
  EXPECT_FALSE(Write({}, "empty.tif"));
}

}  // namespace
