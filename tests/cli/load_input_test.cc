// A book's pages as the worker loads them, one after the other and from any
// page on, against the same pages as FreeImage's own multi-page reader
// loads them from the file: books of both byte orders, classic and BigTIFF,
// with reduced copies in the chain or beside each page, and a page in the
// middle that its directory keeps from loading.
#include "cli/load_input.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace {

// What FreeImage says, from both readers in turn; its callback has no
// context.
std::vector<std::string>* heard_messages = nullptr;

void Hear(FREE_IMAGE_FORMAT, const char* message) {
  if (heard_messages != nullptr) heard_messages->push_back(message);
}

void HearTiff(const char* module, const char* format, va_list arguments) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, arguments);
  Hear(FIF_TIFF, (std::string(module != nullptr ? module : "") + ": " + text).c_str());
}

void DropTiffText(void*, const char*) {}

enum class Copies { kNone, kInChain, kSubIfd };

enum class Damage {
  kEntryCount,  // more entries than the file holds: the chain cannot be read past it
  kStripTable,  // the table of the strips' offsets past the end of the file
  kFirstStrip,  // the first strip's offset past the end of the file
};

struct BookKind {
  const char* mode;  // libtiff's: "w" classic little-endian, "b" big-endian, "8" BigTIFF
  Copies copies;
};

void WriteGreyDirectory(TIFF* tiff, uint32_t width, uint32_t height, float dots_per_inch,
                        uint32_t subfile_type, unsigned seed) {
  TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, subfile_type);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // A strip for each row: the strips' offsets stand apart from the
  // directory, where a test can spoil them.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, dots_per_inch);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, dots_per_inch + 50);
  std::mt19937 random(seed);
  std::vector<uint8_t> row(width);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint8_t& value : row) value = static_cast<uint8_t>(random());
    ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
  }
}

class LoadInputTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTemporaryDirectory();
    path_ = folder_ + "/book.tif";
    heard_messages = &messages_;
    tiff_error_ = TIFFSetErrorHandler(HearTiff);
    tiff_warning_ = TIFFSetWarningHandler(HearTiff);
  }

  void TearDown() override {
    heard_messages = nullptr;
    TIFFSetErrorHandler(tiff_error_);
    TIFFSetWarningHandler(tiff_warning_);
    RemoveTree(folder_);
  }

  // Pages of sizes, pixels and resolutions of their own; the directory of
  // each page goes in directories.
  void WriteBook(const BookKind& kind, uint32_t pages, std::vector<uint32_t>* directories) {
    TIFF* tiff = TIFFOpen(path_.c_str(), kind.mode);
    ASSERT_NE(tiff, nullptr);
    uint32_t directory = 0;
    for (uint32_t k = 0; k < pages; ++k) {
      uint32_t width = 3 + k % 7, height = 2 + k % 5;
      if (kind.copies == Copies::kSubIfd) {
        uint64_t sub_ifd = 0;
        TIFFSetField(tiff, TIFFTAG_SUBIFD, 1, &sub_ifd);
      }
      WriteGreyDirectory(tiff, width, height, 100.0f + k, 0, k);
      ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
      directories->push_back(directory++);
      if (kind.copies != Copies::kNone) {
        // Two rows, so that its strips' offsets stand apart as a page's do.
        WriteGreyDirectory(tiff, 2, 2, 50.0f, FILETYPE_REDUCEDIMAGE, 1000 + k);
        ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
        // A SubIFD is beside the chain, not in it.
        if (kind.copies == Copies::kInChain) ++directory;
      }
    }
    TIFFClose(tiff);
  }

  // Spoils directory `directory` of a classic little-endian file.
  void Spoil(uint32_t directory, Damage damage) {
    TIFF* tiff = TIFFOpen(path_.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    ASSERT_EQ(TIFFSetDirectory(tiff, static_cast<tdir_t>(directory)), 1);
    uint32_t place = static_cast<uint32_t>(TIFFCurrentDirOffset(tiff));
    TIFFClose(tiff);
    std::string bytes = ReadFile(path_);
    const uint32_t far_away = 0x70000000;
    if (damage == Damage::kEntryCount) {
      Put(&bytes, place, 0xFFFF, 2);
    } else {
      uint32_t count = Get(bytes, place, 2);
      uint32_t entry = 0;
      while (entry < count && Get(bytes, place + 2 + 12 * entry, 2) != TIFFTAG_STRIPOFFSETS) {
        ++entry;
      }
      ASSERT_LT(entry, count);
      uint32_t value = place + 2 + 12 * entry + 8;
      Put(&bytes, damage == Damage::kStripTable ? value : Get(bytes, value, 4), far_away, 4);
    }
    WriteFile(path_, bytes);
  }

  static uint32_t Get(const std::string& bytes, uint32_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
  }

  static void Put(std::string* bytes, uint32_t at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
  }

  void Open(uint32_t page_index, LoadedPage* page) {
    InputFile input = OpenInputFile(path_.c_str());
    ASSERT_GE(input.descriptor, 0);
    LoadInputPage(input, "book.tif", page_index, false, Hear, {DropTiffText, DropTiffText, nullptr},
                  true, false, nullptr, page);
  }

  // Loads page_index into page and checks it against FreeImage's own load
  // of its directory, the messages said on the way too.
  void ExpectAsFreeImageLoads(FIMULTIBITMAP* reference, uint32_t page_index, uint32_t directory,
                              LoadedPage* page, bool first) {
    SCOPED_TRACE("page " + std::to_string(page_index));
    messages_.clear();
    FIBITMAP* expected = FreeImage_LockPage(reference, static_cast<int>(directory));
    std::vector<std::string> expected_messages = messages_;
    messages_.clear();
    if (first) {
      Open(page_index, page);
    } else {
      LoadAnotherPage(page_index, nullptr, page);
    }
    EXPECT_EQ(messages_, expected_messages);
    FIBITMAP* got = page->bitmap.get();
    ASSERT_EQ(got != nullptr, expected != nullptr);
    if (expected == nullptr) {
      EXPECT_EQ(page->failure, LoadFailure::kLoadFailed);
      EXPECT_EQ(page->cause, FailureCause::kDamaged);
      return;
    }
    EXPECT_EQ(page->directory, directory);
    uint32_t width = FreeImage_GetWidth(expected), height = FreeImage_GetHeight(expected);
    ASSERT_EQ(FreeImage_GetWidth(got), width);
    ASSERT_EQ(FreeImage_GetHeight(got), height);
    ASSERT_EQ(FreeImage_GetBPP(got), FreeImage_GetBPP(expected));
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(got), FreeImage_GetDotsPerMeterX(expected));
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(got), FreeImage_GetDotsPerMeterY(expected));
    size_t row_bytes = (size_t{width} * FreeImage_GetBPP(expected) + 7) / 8;
    for (uint32_t y = 0; y < height; ++y) {
      ASSERT_EQ(std::memcmp(FreeImage_GetScanLine(got, static_cast<int>(y)),
                            FreeImage_GetScanLine(expected, static_cast<int>(y)), row_bytes),
                0)
          << "scanline " << y;
    }
    FreeImage_UnlockPage(reference, expected, FALSE);
  }

  std::string folder_;
  std::string path_;
  std::vector<std::string> messages_;
  TIFFErrorHandler tiff_error_ = nullptr;
  TIFFErrorHandler tiff_warning_ = nullptr;
};

struct CloseReference {
  void operator()(FIMULTIBITMAP* pages) const { FreeImage_CloseMultiBitmap(pages, 0); }
};
using Reference = std::unique_ptr<FIMULTIBITMAP, CloseReference>;

TEST_F(LoadInputTest, EveryPageOfABookIsThePageFreeImageLoadsOfItsDirectory) {
  const BookKind kinds[] = {
      {"w", Copies::kNone},   {"wb", Copies::kNone},   {"w8", Copies::kNone},
      {"w8b", Copies::kNone}, {"w", Copies::kInChain}, {"w8b", Copies::kSubIfd},
  };
  for (const BookKind& kind : kinds) {
    SCOPED_TRACE(std::string(kind.mode) + " copies " +
                 std::to_string(static_cast<int>(kind.copies)));
    std::vector<uint32_t> directories;
    WriteBook(kind, 12, &directories);
    Reference reference(FreeImage_OpenMultiBitmap(FIF_TIFF, path_.c_str(), FALSE, TRUE, TRUE, 0));
    ASSERT_NE(reference, nullptr);
    // In order, as a run from the first page goes.
    LoadedPage page;
    ExpectAsFreeImageLoads(reference.get(), 0, directories[0], &page, true);
    EXPECT_EQ(page.page_count, 12u);
    for (uint32_t k = 1; k < 12; ++k) {
      ExpectAsFreeImageLoads(reference.get(), k, directories[k], &page, false);
    }
    // From the middle on, as a run on one of several decoders, and back.
    LoadedPage middle;
    for (uint32_t k : {5u, 9u, 11u, 2u, 3u}) {
      ExpectAsFreeImageLoads(reference.get(), k, directories[k], &middle, k == 5);
    }
    EXPECT_EQ(middle.page_count, 12u);
  }
}

TEST_F(LoadInputTest, APageDamagedInTheMiddleFailsAsItAlwaysHas) {
  for (Damage damage : {Damage::kEntryCount, Damage::kStripTable, Damage::kFirstStrip}) {
    SCOPED_TRACE("damage " + std::to_string(static_cast<int>(damage)));
    std::vector<uint32_t> directories;
    WriteBook({"w", Copies::kNone}, 8, &directories);
    Spoil(5, damage);
    Reference reference(FreeImage_OpenMultiBitmap(FIF_TIFF, path_.c_str(), FALSE, TRUE, TRUE, 0));
    ASSERT_NE(reference, nullptr);
    LoadedPage page;
    for (uint32_t k = 3; k < 5; ++k) ExpectAsFreeImageLoads(reference.get(), k, k, &page, k == 3);
    if (damage == Damage::kFirstStrip) {
      // The directory reads: the page loads, or fails, as FreeImage's own
      // load of it does, and the next page loads on a run of its own.
      ExpectAsFreeImageLoads(reference.get(), 5, 5, &page, false);
      LoadedPage after;
      ExpectAsFreeImageLoads(reference.get(), 6, 6, &after, true);
      ExpectAsFreeImageLoads(reference.get(), 7, 7, &after, false);
      continue;
    }
    // libtiff cannot read the directory (FreeImage's count of directories
    // ends before it): the page is unreadable, on a run of its own too,
    // however FreeImage would load it by number, and so is any after it.
    LoadAnotherPage(5, nullptr, &page);
    EXPECT_EQ(page.bitmap, nullptr);
    EXPECT_EQ(page.cause, FailureCause::kUnreadableDirectory);
    LoadedPage again;
    Open(5, &again);
    EXPECT_EQ(again.bitmap, nullptr);
    EXPECT_EQ(again.cause, FailureCause::kUnreadableDirectory);
    EXPECT_EQ(again.page_count, damage == Damage::kEntryCount ? 6u : 8u);
    if (damage == Damage::kStripTable) {
      LoadedPage after;
      Open(7, &after);
      EXPECT_EQ(after.cause, FailureCause::kUnreadableDirectory);
    }
  }
}

TEST_F(LoadInputTest, TheFirstPageTellsFromWhichPageAStripTableDamagesTheBook) {
  // FreeImage's count of directories ends at a directory whose strip table
  // cannot be read, though its tags can: no page from there on can be
  // loaded, and the first page's load says which page that is.
  const struct {
    const char* what;
    Copies copies;
    uint32_t spoiled;       // the directory, counted from 0 along the chain
    uint32_t damaged_page;  // counted from 1
  } cases[] = {
      {"a page's", Copies::kNone, 5, 6},
      {"the last page's", Copies::kNone, 7, 8},
      // Pages and reduced copies alternate: page k's directory is 2k.
      {"a page's among copies", Copies::kInChain, 6, 4},
      {"a reduced copy's", Copies::kInChain, 5, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> directories;
    WriteBook({"w", c.copies}, 8, &directories);
    Spoil(c.spoiled, Damage::kStripTable);
    LoadedPage page;
    Open(0, &page);
    ASSERT_NE(page.bitmap, nullptr);
    EXPECT_EQ(page.page_count, 8u);
    EXPECT_EQ(page.damaged_page, c.damaged_page);
    EXPECT_FALSE(page.directories_are_pages);
  }
  // A strip of its own past the end leaves the directory readable.
  std::vector<uint32_t> directories;
  WriteBook({"w", Copies::kNone}, 8, &directories);
  Spoil(5, Damage::kFirstStrip);
  LoadedPage page;
  Open(0, &page);
  EXPECT_EQ(page.damaged_page, 0u);
  EXPECT_TRUE(page.directories_are_pages);
}

}  // namespace
