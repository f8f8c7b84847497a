// The TIFF encoder: byte for byte what FreeImage's own writer makes of the
// same 1-bit picture and what libtiff itself writes for several pages, pages
// that read back as written, BigTIFF past the classic limit, page numbers
// past 16 bits, and every failure of the file reported with its errno.
#include "cli/output/tiff_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cli/output/output_file.h"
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
  // The whole pitch is filled, so the padding bits past the width are random too: a 9-pixel row
  // has 2 bytes of data in a pitch of 4. A writer that let the padding into its output would show
  // up in the comparisons. The fixed seed repeats the same picture in every run.
  for (size_t i = 0; i < size_t{pitch} * height; ++i) bits[i] = static_cast<BYTE>(random());
  FreeImage_SetDotsPerMeterX(bitmap.get(), dots_per_meter_x);
  FreeImage_SetDotsPerMeterY(bitmap.get(), dots_per_meter_y);
  return bitmap;
}

// The page borrows the bitmap's pixels, bottom row first as FreeImage keeps them, so the bitmap
// must outlive it.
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
  // When one string is the beginning of the other, the answer is the shorter length: "abc" against
  // "abcd" gives 3.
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
    // The descriptor stays the caller's: it is closed here whether or not the writer succeeded.
    int descriptor = open((directory_ + "/" + name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    bool written = WriteBilevelTiff(descriptor, pages.data(), pages.size());
    close(descriptor);
    return written;
  }

  std::string directory_;
};

TEST_F(TiffWriter, OnePageIsByteForByteWhatFreeImageWrites) {
  // Widths such as 1, 9 and 45 end inside a byte. The resolutions try the rounding to whole dots
  // per inch: 19 per metre is 0.4826 per inch and becomes 0, while 20 is 0.508 and becomes 1.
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
    // Size and first differing offset are compared instead of the strings, so that a failure
    // prints two numbers and not two binary files.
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
  // The views are taken once all bitmaps are made, and the handles in the vector keep the pixels
  // alive until the comparison below.
  for (const BitmapHandle& bitmap : bitmaps) pages.push_back(PageOf(bitmap.get()));
  ASSERT_TRUE(Write(pages, "pages.tif"));
  std::string path = directory_ + "/pages.tif";
  // The flags open an existing file, read-only, with its cache kept in memory.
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
    // A file holds whole dots per inch, so the dots per metre read back need not be those set on
    // the bitmap. FreeImage's own file goes through the same rounding and gives the fair value to
    // expect.
    BitmapHandle own_page(FreeImage_Load(FIF_TIFF, own.c_str(), 0));
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(page), FreeImage_GetDotsPerMeterX(own_page.get()));
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(page), FreeImage_GetDotsPerMeterY(own_page.get()));
    for (uint32_t y = 0; y < FreeImage_GetHeight(page); ++y) {
      for (uint32_t x = 0; x < FreeImage_GetWidth(page); ++x) {
        BYTE got = 0, want = 0;
        FreeImage_GetPixelIndex(page, x, y, &got);
        FreeImage_GetPixelIndex(expected, x, y, &want);
        // Both bitmaps count y from the bottom, so equal coordinates mean the same pixel. The
        // assertion ends the test at the first wrong one instead of printing thousands.
        ASSERT_EQ(got, want) << x << "," << y;
      }
    }
    // FALSE says the page was not changed, so nothing is to be written back.
    FreeImage_UnlockPage(read, page, FALSE);
  }
  FreeImage_CloseMultiBitmap(read, 0);
}

// What libtiff itself writes for the pages with the tags FreeImage gives a
// 1-bit page, each page's rows handed to its own G4 encoder as scanlines.
std::string LibtiffFile(const std::vector<BilevelPage>& pages, const std::string& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tiff, nullptr);
  if (tiff == nullptr) return "";
  for (size_t index = 0; index < pages.size(); ++index) {
    const BilevelPage& page = pages[index];
    // Adding 0.5 and cutting off rounds to the nearest whole number: 11811 per metre gives
    // 299.9994 + 0.5 = 300.4994, hence 300.
    auto dpi = [](uint32_t dots_per_meter) {
      return static_cast<double>(static_cast<unsigned long>(0.5 + 0.0254 * dots_per_meter));
    };
    // A page of several is marked as such; a page alone has subfile type 0 and, below, no page
    // number.
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, pages.size() > 1 ? FILETYPE_PAGE : 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // As many rows per strip as the page has puts the whole page in one strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.height);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, dpi(page.dots_per_meter_x));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, dpi(page.dots_per_meter_y));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    if (pages.size() > 1) {
      // Pages are numbered from 0, and both the number and the count are 16-bit values.
      TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(index),
                   static_cast<uint16_t>(pages.size()));
    }
    // TIFFWriteScanline takes a buffer it may change, so each row is copied and the page's own
    // bits stay as they are.
    std::vector<uint8_t> row(page.row_bytes);
    for (uint32_t y = 0; y < page.height; ++y) {
      // TIFF rows run from the top and the page's from the bottom: with 3 rows, y = 0 takes the
      // stored row 2.
      const uint8_t* scanline = page.rows + size_t{page.height - 1 - y} * page.row_bytes;
      row.assign(scanline, scanline + page.row_bytes);
      EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    }
    // This ends the page and begins an empty directory, which is why the tags are set anew in each
    // round.
    EXPECT_EQ(TIFFWriteDirectory(tiff), 1);
  }
  // The file is complete once it is closed, so it must not be read before.
  TIFFClose(tiff);
  return ReadFile(path);
}

// A page as read back: its tags and its rows top to bottom, the bits past
// the width cleared.
struct ReadPage {
  // The zeros stand where the file lacks a tag. Whether a page number was there is kept apart in
  // numbered, because 0 is also the number of a first page.
  uint32_t width = 0, height = 0;
  float x_resolution = 0, y_resolution = 0;
  uint32_t subfile_type = 0;
  bool numbered = false;
  uint16_t number = 0, count = 0;
  std::vector<uint8_t> rows;
};

// Brings both sides of a comparison to one form: a bitmap's padded rows from the bottom up and
// libtiff's packed rows from the top down both become packed rows from the top down. The stride is
// the distance between source rows and may exceed the bytes copied from each.
std::vector<uint8_t> TopDownRows(const uint8_t* first, size_t stride, uint32_t width,
                                 uint32_t height, bool bottom_up) {
  size_t row_bytes = (size_t{width} + 7) / 8;
  std::vector<uint8_t> rows(row_bytes * height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = first + size_t{bottom_up ? height - 1 - y : y} * stride;
    std::copy(row, row + row_bytes, rows.begin() + static_cast<ptrdiff_t>(y * row_bytes));
    // Keeps the pixels in use, which start at the high bit: at width 9 one pixel lies in the last
    // byte, and 0xFF << 7 cut to a byte is 0x80. A width that is a multiple of 8 must be left out,
    // since a shift by 8 would give a mask of 0 and wipe a full byte.
    if (width % 8 != 0)
      rows[(y + 1) * row_bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
  }
  return rows;
}

std::vector<ReadPage> ReadPages(const std::string& path, bool* big) {
  std::vector<ReadPage> pages;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tiff, nullptr);
  // big is left untouched here, which ExpectPages relies on to notice a file that did not open.
  if (tiff == nullptr) return pages;
  *big = TIFFIsBigTIFF(tiff) != 0;
  // Opening for reading has already loaded the first directory, so the loop handles a page before
  // it asks for the next.
  do {
    ReadPage page;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &page.x_resolution);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &page.y_resolution);
    TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &page.subfile_type);
    // TIFFGetField returns 1 when the tag is present; otherwise number and count keep their zeros.
    page.numbered = TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &page.number, &page.count) == 1;
    size_t row_bytes = (size_t{page.width} + 7) / 8;
    std::vector<uint8_t> rows(row_bytes * page.height);
    for (uint32_t y = 0; y < page.height; ++y) {
      // The rows of a compressed strip are decoded one after another, so they are read in order
      // from 0.
      EXPECT_EQ(TIFFReadScanline(tiff, rows.data() + y * row_bytes, y, 0), 1);
    }
    page.rows = TopDownRows(rows.data(), row_bytes, page.width, page.height, false);
    pages.push_back(std::move(page));
  } while (TIFFReadDirectory(tiff) == 1);
  TIFFClose(tiff);
  return pages;
}

// Checks that the file holds the pages, numbered as a file of page_count.
void ExpectPages(const std::string& path, const std::vector<BilevelPage>& pages,
                 uint32_t first_index, uint32_t page_count, bool expect_big) {
  // Starts as the wrong answer, so that the check below fails if ReadPages never set it.
  bool big = !expect_big;
  std::vector<ReadPage> read = ReadPages(path, &big);
  EXPECT_EQ(big, expect_big);
  // The loop indexes read by the pages expected, so a file of fewer pages must stop the check
  // here.
  ASSERT_EQ(read.size(), pages.size());
  for (size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE("page " + std::to_string(k));
    const BilevelPage& page = pages[k];
    EXPECT_EQ(read[k].width, page.width);
    EXPECT_EQ(read[k].height, page.height);
    // The tag comes back as a float, but the values are small whole numbers, which a float holds
    // exactly, so they can be compared for equality.
    EXPECT_EQ(read[k].x_resolution, std::round(page.dots_per_meter_x * 0.0254));
    EXPECT_EQ(read[k].y_resolution, std::round(page.dots_per_meter_y * 0.0254));
    EXPECT_EQ(read[k].subfile_type, page_count > 1 ? uint32_t{FILETYPE_PAGE} : 0u);
    // The count must fit 16 bits: a file of 65535 pages is still numbered, one of 65536 is not,
    // though its pages keep their subfile type.
    EXPECT_EQ(read[k].numbered, page_count > 1 && page_count <= 65535);
    if (read[k].numbered) {
      // The numbers go on from first_index, so a short file can stand for the end of a long one.
      EXPECT_EQ(read[k].number, first_index + k);
      EXPECT_EQ(read[k].count, page_count);
    }
    EXPECT_EQ(read[k].rows, TopDownRows(page.rows, page.row_bytes, page.width, page.height, true));
  }
}

// Opens name in the test's directory for the stream, emptied.
int OpenForStream(const std::string& path) {
  // Open for reading too, because pages already written are copied out of the file when it becomes
  // a BigTIFF. O_CLOEXEC keeps the descriptor out of programs the tests start.
  return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

TEST_F(TiffWriter, StreamedPagesAreByteForByteWhatLibtiffWritesOnAnyNumberOfThreads) {
  std::vector<BitmapHandle> bitmaps;
  bitmaps.push_back(RandomBilevelBitmap(2001, 1503, 23622, 23622, 5));  // several threads' worth
  bitmaps.push_back(RandomBilevelBitmap(45, 23, 23622, 11811, 6));
  bitmaps.push_back(RandomBilevelBitmap(1, 1, 0, 0, 7));
  std::vector<BilevelPage> pages;
  for (const BitmapHandle& bitmap : bitmaps) pages.push_back(PageOf(bitmap.get()));
  // One page and three, since the tags differ between a page alone and a page of several.
  for (size_t count : {size_t{1}, size_t{3}}) {
    std::vector<BilevelPage> some(pages.begin(), pages.begin() + static_cast<ptrdiff_t>(count));
    std::string theirs = LibtiffFile(some, directory_ + "/libtiff.tif");
    // Zero is among the thread counts and must give the same bytes as the others.
    for (unsigned threads : {0u, 1u, 2u, 16u}) {
      SCOPED_TRACE(std::to_string(count) + " pages, threads " + std::to_string(threads));
      int descriptor = OpenForStream(directory_ + "/ours.tif");
      TiffStreamOptions options;
      options.thread_count = threads;
      int error = 0;
      TiffStream* stream = StartBilevelTiff(descriptor, options, &error);
      ASSERT_NE(stream, nullptr);
      for (size_t k = 0; k < count; ++k) {
        // Each page comes with its index and the final count, because its tags name both before
        // the later pages are seen.
        EXPECT_TRUE(AppendBilevelPage(stream, some[k], static_cast<uint32_t>(k),
                                      static_cast<uint32_t>(count)));
      }
      EXPECT_TRUE(FinishBilevelTiff(stream, &error));
      close(descriptor);
      std::string ours = ReadFile(directory_ + "/ours.tif");
      EXPECT_EQ(ours.size(), theirs.size());
      EXPECT_EQ(FirstDifference(ours, theirs), -1);
    }
  }
}

// Hands the stream new files in the test's directory, as the output file
// does, and remembers the last one.
struct Replacements {
  std::string directory;
  // Also names the files: the first call makes big1.tif.
  int calls = 0;
  int fail_with = 0;  // the errno to fail with, or 0
  std::string path;
  // Stays -1 until a file is made, which tells the test whether there is one to close.
  int descriptor = -1;
};

// Returns the new descriptor, or -1 with the errno in error. The call is counted before it may
// fail, so refused calls are counted too.
int Replace(void* context, int* error) {
  Replacements& replacements = *static_cast<Replacements*>(context);
  ++replacements.calls;
  if (replacements.fail_with != 0) {
    *error = replacements.fail_with;
    return -1;
  }
  replacements.path = replacements.directory + "/big" + std::to_string(replacements.calls) + ".tif";
  replacements.descriptor = OpenForStream(replacements.path);
  return replacements.descriptor;
}

TEST_F(TiffWriter, AFileThatWouldPassTheClassicLimitBecomesABigTiffPageForPage) {
  std::vector<BitmapHandle> bitmaps;
  // Random pixels grow under G4: 300 by 200 of them take 7600 bytes packed and about 13 kB coded.
  // With the third page the total is about 46 kB, which lies between the limits of 30000 and 60000
  // below.
  bitmaps.push_back(RandomBilevelBitmap(300, 200, 11811, 11811, 8));  // about 13 kB coded
  bitmaps.push_back(RandomBilevelBitmap(41, 7, 23622, 3937, 9));
  bitmaps.push_back(RandomBilevelBitmap(500, 300, 0, 0, 10));  // about 33 kB
  bitmaps.push_back(RandomBilevelBitmap(9, 3, 2835, 2835, 11));
  std::vector<BilevelPage> pages;
  for (const BitmapHandle& bitmap : bitmaps) pages.push_back(PageOf(bitmap.get()));
  const struct {
    uint64_t limit;
    bool big;
  } rows[] = {
      {kClassicTiffLimit, false},  // the default: the classic file, libtiff's bytes
      {60000, false},              // all four fit
      {30000, true},               // the third page passes it: three pages copied
      {2000, true},                // even the first page passes it
  };
  std::string theirs = LibtiffFile(pages, directory_ + "/libtiff.tif");
  for (const auto& row : rows) {
    SCOPED_TRACE("limit " + std::to_string(row.limit));
    std::string path = directory_ + "/classic.tif";
    int descriptor = OpenForStream(path);
    Replacements replacements;
    replacements.directory = directory_;
    TiffStreamOptions options;
    options.classic_limit_bytes = row.limit;
    options.replace_file = Replace;
    options.replace_context = &replacements;
    int error = 0;
    TiffStream* stream = StartBilevelTiff(descriptor, options, &error);
    ASSERT_NE(stream, nullptr);
    // Every page must be accepted, also the one during which the file changes and those after it:
    // the caller goes on with the same stream.
    for (uint32_t k = 0; k < pages.size(); ++k)
      EXPECT_TRUE(AppendBilevelPage(stream, pages[k], k, 4));
    EXPECT_TRUE(FinishBilevelTiff(stream, &error));
    close(descriptor);
    // One replacement is enough for the whole file; the pages after the change must not ask for
    // another.
    EXPECT_EQ(replacements.calls, row.big ? 1 : 0);
    if (replacements.descriptor >= 0) close(replacements.descriptor);
    std::string written = row.big ? replacements.path : path;
    // LibtiffFile writes the classic format, so its bytes can be compared with a classic result
    // alone; a BigTIFF is judged by the pages read from it.
    if (!row.big) {
      EXPECT_EQ(ReadFile(written), theirs);
    }
    ExpectPages(written, pages, 0, 4, row.big);
  }
}

TEST_F(TiffWriter, TheOutputFileTakesTheBigTiffInPlaceOfTheClassicOne) {
  // As the command writes: the stream on an unnamed output file that
  // replaces itself when the file becomes a BigTIFF, over an existing file.
  // The first page's strip, over two megabytes, is copied in pieces.
  std::vector<BitmapHandle> bitmaps;
  bitmaps.push_back(RandomBilevelBitmap(3000, 2800, 11811, 11811, 14));
  bitmaps.push_back(RandomBilevelBitmap(500, 300, 23622, 23622, 15));
  std::vector<BilevelPage> pages;
  for (const BitmapHandle& bitmap : bitmaps) pages.push_back(PageOf(bitmap.get()));
  // Written alone first to learn its size, from which the limit below is set.
  ASSERT_TRUE(Write({pages[0]}, "first.tif"));
  uint64_t first_size = ReadFile(directory_ + "/first.tif").size();
  ASSERT_GT(first_size, uint64_t{2} << 20);
  std::string path = directory_ + "/out.tif";
  WriteFile(path, "old");
  OutputFile file;
  int error = 0;
  ASSERT_TRUE(CreateOutputFile(path.c_str(), &file, &error));
  TiffStreamOptions options;
  // The 2048 bytes spare leave room for the first page's tags in a file of two, but not for the
  // second page, about 33 kB coded.
  options.classic_limit_bytes = first_size + 2048;  // the first page fits, the second not
  // A lambda without captures converts to the plain function pointer wanted here, so the output
  // file travels as the context. ReplaceOutputFile puts the new descriptor into file, and the
  // commit below therefore takes the BigTIFF.
  options.replace_file = [](void* context, int* replace_error) {
    return ReplaceOutputFile(static_cast<OutputFile*>(context), replace_error);
  };
  options.replace_context = &file;
  TiffStream* stream = StartBilevelTiff(file.descriptor, options, &error);
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(AppendBilevelPage(stream, pages[0], 0, 2));
  EXPECT_TRUE(AppendBilevelPage(stream, pages[1], 1, 2));
  EXPECT_TRUE(FinishBilevelTiff(stream, &error));
  // Finishing the stream does not touch the name; the old file stays until the commit.
  EXPECT_EQ(ReadFile(path), "old");
  ASSERT_TRUE(CommitOutputFile(&file, &error));
  ExpectPages(path, pages, 0, 2, true);
  std::string listing = RunCommand("/bin/ls", {"-A", directory_}, directory_).output;
  // Neither the abandoned classic file nor a temporary one may remain under any name.
  EXPECT_EQ(listing, "first.tif\nout.tif\n");
}

TEST_F(TiffWriter, PageNumbersAreLeftOutOfFilesOfMoreThan65535Pages) {
  BitmapHandle first = RandomBilevelBitmap(30, 20, 11811, 11811, 12);
  BitmapHandle second = RandomBilevelBitmap(17, 5, 11811, 11811, 13);
  std::vector<BilevelPage> pages = {PageOf(first.get()), PageOf(second.get())};
  // The last pages of such files: only the file's count matters to the tags.
  for (uint32_t page_count : {65535u, 65536u, 200000u}) {
    SCOPED_TRACE(page_count);
    std::string path = directory_ + "/pages.tif";
    int descriptor = OpenForStream(path);
    int error = 0;
    TiffStream* stream = StartBilevelTiff(descriptor, TiffStreamOptions(), &error);
    ASSERT_NE(stream, nullptr);
    // Two pages stand for the last two of the file: with a count of 65535 they are numbered 65533
    // and 65534, and with 65536 they carry no number.
    EXPECT_TRUE(AppendBilevelPage(stream, pages[0], page_count - 2, page_count));
    EXPECT_TRUE(AppendBilevelPage(stream, pages[1], page_count - 1, page_count));
    EXPECT_TRUE(FinishBilevelTiff(stream, &error));
    close(descriptor);
    ExpectPages(path, pages, page_count - 2, page_count, false);
  }
}

TEST_F(TiffWriter, EveryFailureOfTheFileIsReportedWithItsErrno) {
  BitmapHandle bitmap = RandomBilevelBitmap(300, 300, 0, 0, 4);
  BilevelPage page = PageOf(bitmap.get());
  // The header cannot be written: a full disk, a descriptor open for reading
  // only, a closed descriptor.
  WriteFile(directory_ + "/read-only", "");
  // Every write to /dev/full fails with ENOSPC, as on a full disk.
  int full = open("/dev/full", O_RDWR);
  int read_only = open((directory_ + "/read-only").c_str(), O_RDONLY);
  ASSERT_GE(full, 0);
  const struct {
    int descriptor;
    int error;
  } starts[] = {{full, ENOSPC}, {read_only, EBADF}, {-1, EBADF}};
  for (const auto& start : starts) {
    SCOPED_TRACE(start.descriptor);
    int error = 0;
    EXPECT_EQ(StartBilevelTiff(start.descriptor, TiffStreamOptions(), &error), nullptr);
    EXPECT_EQ(error, start.error);
    // The one-call writer must fail on the same descriptors, though its result carries no errno.
    EXPECT_FALSE(WriteBilevelTiff(start.descriptor, &page, 1));
  }
  close(full);
  close(read_only);

  struct Case {
    // Serves as the trace label and as the name of the file written.
    const char* name;
    int error;
  };
  // The stream starts well and fails at its first page. The failure must last: the next page is
  // refused as well, and finishing reports the errno of the first failure.
  auto run = [&](const TiffStreamOptions& options, const Case& c) {
    SCOPED_TRACE(c.name);
    int descriptor = OpenForStream(directory_ + "/" + c.name);
    int error = 0;
    TiffStream* stream = StartBilevelTiff(descriptor, options, &error);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(AppendBilevelPage(stream, page, 0, 2));
    EXPECT_FALSE(AppendBilevelPage(stream, page, 1, 2));  // nor any page after
    EXPECT_FALSE(FinishBilevelTiff(stream, &error));
    EXPECT_EQ(error, c.error);
    close(descriptor);
  };
  // A file-size limit below the page's strip: the write fails with EFBIG.
  rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  // The soft limit alone is lowered, so that it can be raised again without privilege. 4096 bytes
  // hold the header but not the strip, whose 300 by 300 random pixels take 11400 bytes even
  // packed.
  small.rlim_cur = 4096;
  // A write past the limit raises SIGXFSZ, which by default ends the process; with the signal
  // ignored, the write returns EFBIG instead.
  void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  run(TiffStreamOptions(), {"limited.tif", EFBIG});
  // The limit holds for the whole process, so it is lifted before the next cases write their
  // files, and before the signal gets its old handling back.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  signal(SIGXFSZ, handler);
  // The page would pass the classic limit, and no new file is to be had.
  TiffStreamOptions options;
  options.classic_limit_bytes = 1000;
  // Without a replace_file the stream cannot move to a BigTIFF, and passing the limit is reported
  // as EFBIG.
  run(options, {"no-replacement.tif", EFBIG});
  Replacements replacements;
  replacements.directory = directory_;
  // The errno of the callback must come through to the caller as it is, not turned into EFBIG.
  replacements.fail_with = ENOSPC;
  options.replace_file = Replace;
  options.replace_context = &replacements;
  run(options, {"replacement-failed.tif", ENOSPC});

  // No pages at all is no picture.
  int descriptor = OpenForStream(directory_ + "/empty.tif");
  int error = 0;
  // Starting succeeds, since the stream cannot know yet that no page will come; the refusal is
  // left to the finish.
  TiffStream* stream = StartBilevelTiff(descriptor, TiffStreamOptions(), &error);
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(FinishBilevelTiff(stream, &error));
  EXPECT_EQ(error, EINVAL);
  close(descriptor);
  // The one-call writer refuses an empty list in the same way.
  EXPECT_FALSE(Write({}, "empty.tif"));
}

}  // namespace
