// The directories' offsets found along the chain against libtiff's own walk,
// and the link that leads the first directory to one of them, on files
// libtiff wrote in both byte orders, classic and BigTIFF, and on chains cut
// short.
#include "cli/worker/tiff_chain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace {

class TiffChainTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTemporaryDirectory();
    path_ = folder_ + "/chain.tif";
  }

  void TearDown() override { RemoveTree(folder_); }

  // Directories of one grey pixel row each, and their offsets as libtiff
  // walks to them.
  std::vector<uint64_t> WriteChain(const char* mode, uint32_t directories) {
    TIFF* tiff = TIFFOpen(path_.c_str(), mode);
    EXPECT_NE(tiff, nullptr);
    for (uint32_t k = 0; k < directories; ++k) {
      uint8_t row[3] = {1, 2, static_cast<uint8_t>(k)};
      TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 3);
      TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
      TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      // More entries in some directories than others.
      if (k % 3 == 1) TIFFSetField(tiff, TIFFTAG_SOFTWARE, "x");
      EXPECT_EQ(TIFFWriteScanline(tiff, row, 0, 0), 1);
      EXPECT_EQ(TIFFWriteDirectory(tiff), 1);
    }
    TIFFClose(tiff);
    std::vector<uint64_t> offsets;
    tiff = TIFFOpen(path_.c_str(), "r");
    EXPECT_NE(tiff, nullptr);
    for (uint32_t k = 0; k < directories; ++k) {
      EXPECT_EQ(TIFFSetDirectory(tiff, static_cast<tdir_t>(k)), 1);
      offsets.push_back(TIFFCurrentDirOffset(tiff));
    }
    TIFFClose(tiff);
    return offsets;
  }

  std::string folder_;
  std::string path_;
};

TEST_F(TiffChainTest, FindsEachDirectoryWhereLibtiffDoesAndLinksTheFirstToIt) {
  for (const char* mode : {"w", "wb", "w8", "w8b"}) {
    SCOPED_TRACE(mode);
    std::vector<uint64_t> offsets = WriteChain(mode, 7);
    int descriptor = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    TiffChain chain;
    // Out of order: the walk goes on from where it stopped, and what it has
    // walked it finds again.
    for (uint32_t k : {3u, 0u, 6u, 1u, 5u}) {
      uint64_t offset = 0;
      ASSERT_TRUE(FindTiffDirectory(descriptor, k, &chain, &offset)) << k;
      EXPECT_EQ(offset, offsets[k]) << k;
    }
    uint64_t offset = 0;
    EXPECT_FALSE(FindTiffDirectory(descriptor, 7, &chain, &offset));
    EXPECT_EQ(lseek(descriptor, 0, SEEK_CUR), 0);
    close(descriptor);
    // The link written into the file makes libtiff's second directory the
    // sixth.
    TiffLink link;
    ASSERT_TRUE(LinkFirstDirectoryTo(chain, offsets[5], &link));
    std::string bytes = ReadFile(path_);
    bytes.replace(link.place, link.size, reinterpret_cast<const char*>(link.bytes), link.size);
    WriteFile(path_, bytes);
    TIFF* tiff = TIFFOpen(path_.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    ASSERT_EQ(TIFFSetDirectory(tiff, 1), 1);
    EXPECT_EQ(TIFFCurrentDirOffset(tiff), offsets[5]);
    TIFFClose(tiff);
  }
}

TEST_F(TiffChainTest, StopsWhereTheChainCannotBeFollowed) {
  std::vector<uint64_t> offsets = WriteChain("w", 4);
  const std::string whole = ReadFile(path_);
  size_t second = static_cast<size_t>(offsets[1]);
  size_t second_entries =
      static_cast<uint8_t>(whole[second]) + 256u * static_cast<uint8_t>(whole[second + 1]);
  // A link is followed to the next directory's offset, as libtiff's walk
  // follows it, whether that directory reads or not: its count, read on
  // the next step, stops the walk.
  const struct {
    const char* what;
    size_t cut_at;          // the file ends here
    uint32_t found;         // directories found
    bool first_link_known;  // the first directory's link was read
  } cases[] = {
      {"a header cut short", 6, 0, false},
      {"the third directory's count cut short", static_cast<size_t>(offsets[2]) + 1, 3, true},
      {"the second directory's link cut short", second + 2 + 12 * second_entries + 2, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path_, whole.substr(0, c.cut_at));
    int descriptor = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    TiffChain chain;
    uint64_t offset = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(FindTiffDirectory(descriptor, k, &chain, &offset), k < c.found) << k;
      if (k < c.found) {
        EXPECT_EQ(offset, offsets[k]);
      }
    }
    TiffLink link;
    EXPECT_EQ(LinkFirstDirectoryTo(chain, 0, &link), c.first_link_known);
    close(descriptor);
  }
  WriteFile(path_, "XX" + whole.substr(2));
  int descriptor = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  TiffChain not_tiff;
  uint64_t offset = 0;
  EXPECT_FALSE(FindTiffDirectory(descriptor, 0, &not_tiff, &offset));
  close(descriptor);
}

}  // namespace
