// Which directories of a TIFF are pages, and where libtiff's reading of the
// chain stops, on files written byte by byte.
#include "cli/worker/tiff_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_bitmaps.h"
#include "support/tiff_book.h"

namespace {

// These tests build TIFF files in memory, run FindTiffPages on them and compare the page count,
// the damaged page and the page-to-directory mapping with tables. Find puts the bytes behind a
// descriptor and hands over a Heard as the callbacks' context, so that each test can also check
// what was reported. The fixture owns the pictures the books are made from. Page indexes given to
// PageDirectory count from 0, while damaged_page counts from 1 and is 0 when no page is damaged.
struct Heard {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

void HearError(void* context, const char* text) {
  static_cast<Heard*>(context)->errors.push_back(text);
}

void HearWarning(void* context, const char* text) {
  static_cast<Heard*>(context)->warnings.push_back(text);
}

// FindTiffPages on the bytes, through a descriptor whose offset must not
// move.
bool Find(const std::string& bytes, TiffPages* pages, Heard* heard) {
  int descriptor = memfd_create("book", MFD_CLOEXEC);
  EXPECT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // An offset of 3 is neither the start nor the end of a book, so both a rewind and a read that
  // moves the offset show up in the check below.
  lseek(descriptor, 3, SEEK_SET);
  bool found = FindTiffPages(descriptor, "book.tif", {HearError, HearWarning, heard}, pages) ==
               TiffPagesOutcome::kRead;
  EXPECT_EQ(lseek(descriptor, 0, SEEK_CUR), 3);
  close(descriptor);
  return found;
}

class TiffPagesTest : public testing::Test {
 protected:
  void SetUp() override {
    for (unsigned k = 0; k < 5; ++k) pictures_.push_back(RandomGreyBitmap(8 + k, 6, k));
  }

  // Five directories, of the given NewSubfileTypes.
  std::vector<TiffBookPage> Pages(const std::vector<uint32_t>& subfile_types) const {
    std::vector<TiffBookPage> pages;
    for (size_t k = 0; k < subfile_types.size(); ++k) {
      TiffBookPage page;
      // A borrowed pointer: the fixture's pictures_ must outlive the returned pages. There are
      // five pictures, so a list of more than five types would index past them.
      page.picture = pictures_[k].get();
      page.subfile_type = subfile_types[k];
      pages.push_back(page);
    }
    return pages;
  }

  std::vector<BitmapHandle> pictures_;
};

TEST_F(TiffPagesTest, PagesAreTheDirectoriesThatAreNeitherReducedNorMasks) {
  const struct {
    const char* what;
    std::vector<uint32_t> subfile_types;
    // Bits 1 and 4 rule a directory out: in "masks", types 4 and 5 drop directories 1 and 3,
    // leaving 0, 2 and 4. When nothing is left, as with {1, 1}, directory 0 still counts as the
    // single page.
    std::vector<int64_t> directories;  // of pages 0, 1, ... and one past the last
  } cases[] = {
      {"a book", {0, 2, 0, 2}, {0, 1, 2, 3, -1}},
      {"a pyramid", {0, 1, 1, 1, 1}, {0, -1}},
      {"a reduced copy first", {1, 0, 1, 0}, {1, 3, -1}},
      {"masks", {0, 4, 0, 5, 2}, {0, 2, 4, -1}},
      {"reduced copies alone", {1, 1}, {0, -1}},
      {"bits that do not matter", {8, 2, 16}, {0, 1, 2, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TiffBook book = MakeTiffBook(Pages(c.subfile_types));
    TiffPages pages;
    Heard heard;
    ASSERT_TRUE(Find(book.bytes, &pages, &heard));
    // The closing -1 is no page, hence one less than the list's size.
    EXPECT_EQ(pages.page_count, c.directories.size() - 1);
    EXPECT_EQ(pages.damaged_page, 0u);
    EXPECT_TRUE(heard.errors.empty() && heard.warnings.empty());
    for (size_t page = 0; page < c.directories.size(); ++page) {
      EXPECT_EQ(PageDirectory(pages, static_cast<uint32_t>(page)), c.directories[page])
          << "page " << page;
    }
  }
}

TEST_F(TiffPagesTest, AnUnreadableDirectoryIsADamagedPageAndWhatLibtiffSaidOfIt) {
  TiffBook zero_width = MakeTiffBook(Pages({0, 0, 0, 0, 0}));
  {
    std::vector<TiffBookPage> pages = Pages({0, 1, 0, 0, 0});
    // Directory 1 is reduced, so directories 0, 2 and 3 are pages 1, 2 and 3, and the damage is
    // reported as page 3. Directory 4 is not counted, because the walk ends at the damage.
    pages[3].stated_width = 0;
    zero_width = MakeTiffBook(pages);
  }
  TiffBook cut = MakeTiffBook(Pages({0, 0, 0, 0, 0}));
  // Keeps only the first 20 bytes from the start of the fifth directory.
  cut.bytes.resize(cut.directories[4] + 20);
  TiffBook loop = MakeTiffBook(Pages({0, 0, 0, 0}));
  // The fourth directory leads back to the second, so the damaged page is the fifth, one past the
  // four that can be read.
  LinkDirectory(&loop, 3, 1);
  const struct {
    const char* what;
    std::string bytes;
    uint32_t damaged_page;
    int64_t second_page_directory;
    std::string last_error;  // empty: libtiff says nothing
  } cases[] = {
      // The reduced copy is no page: the fourth directory is the third page.
      {"a width of 0", zero_width.bytes, 3, 2,
       "TIFFReadDirectory: Cannot handle zero scanline size"},
      {"a directory cut short", cut.bytes, 5, 1,
       "TIFFReadDirectory: Failed to read directory at offset " +
           std::to_string(cut.directories[4])},
      {"a chain that loops", loop.bytes, 5, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TiffPages pages;
    Heard heard;
    ASSERT_TRUE(Find(c.bytes, &pages, &heard));
    EXPECT_EQ(pages.damaged_page, c.damaged_page);
    EXPECT_EQ(pages.page_count, c.damaged_page);
    EXPECT_EQ(PageDirectory(pages, 1), c.second_page_directory);
    // The damaged page is counted but has no directory to open; its index is one less than its
    // number.
    EXPECT_EQ(PageDirectory(pages, c.damaged_page - 1), -1);
    if (c.last_error.empty()) {
      EXPECT_TRUE(heard.errors.empty());
    } else {
      ASSERT_FALSE(heard.errors.empty());
      // Only the last message is compared, so earlier ones may differ.
      EXPECT_EQ(heard.errors.back(), c.last_error);
    }
  }
}

TEST_F(TiffPagesTest, AFileWhoseFirstDirectoryCannotBeReadIsNoneOfItsBusiness) {
  TiffBook book = MakeTiffBook(Pages({0}));
  for (const std::string& bytes : {book.bytes.substr(0, 6), std::string("not a TIFF at all")}) {
    TiffPages pages;
    Heard heard;
    EXPECT_FALSE(Find(bytes, &pages, &heard));
  }
}

}  // namespace
