// End to end: the built dorvik binary run in a temporary directory, with its
// exit status, its exact standard output and the "filtered.tif" it leaves.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/reference.h"
#include "support/run_command.h"
#include "support/test_bitmaps.h"

namespace {

const char kUsage[] =
    "Usage : dorvik <input_file> <region_size (int)> <sensitivity (double)> <lower_bound (int)> "
    "<upper_bound (int)>\n";
const char kOldOutput[] = "the previous filtered.tif";

class Command : public testing::Test {
 protected:
  void SetUp() override { directory_ = MakeTemporaryDirectory(); }
  void TearDown() override { RemoveTree(directory_); }

  std::string Path(const std::string& name) const { return directory_ + "/" + name; }

  CommandResult Run(const std::vector<std::string>& arguments, const CommandLimits& limits = {}) {
    return RunCommand(DORVIK_BINARY, arguments, directory_, limits);
  }

  void Save(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& name) {
    ASSERT_TRUE(FreeImage_Save(format, bitmap, Path(name).c_str(), 0));
  }

  // The names in the directory, sorted: shows that no temporary file is left.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    DIR* directory = opendir(directory_.c_str());
    while (dirent* entry = readdir(directory)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs a failing case with an old "filtered.tif" in place, which must stay.
  // The TIFF library reports its write errors on standard error itself; the
  // command's own line is on standard output either way.
  void ExpectFailure(const std::vector<std::string>& arguments, const std::string& output,
                     const CommandLimits& limits = {}, bool library_may_complain = false) {
    WriteFile(Path("filtered.tif"), kOldOutput);
    std::vector<std::string> before = Listing();
    CommandResult result = Run(arguments, limits);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output, output);
    if (!library_may_complain) {
      EXPECT_EQ(result.errors, "");
    }
    EXPECT_EQ(ReadFile(Path("filtered.tif")), kOldOutput);
    EXPECT_EQ(Listing(), before);
  }

  std::string directory_;
};

BitmapHandle RandomGreyBitmap(uint32_t width, uint32_t height, unsigned seed) {
  std::mt19937 random(seed);
  return MakeGreyBitmap(width, height, RandomPixels(size_t{width} * height, random, false));
}

TEST_F(Command, WrongArgumentCountPrintsUsageAndExits2) {
  const std::vector<std::vector<std::string>> counts = {
      {}, {"a", "1", "2", "3"}, {"a", "1", "2", "3", "4", "5"}, {"-h", "x"}};
  for (const auto& arguments : counts) {
    CommandResult result = Run(arguments);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.output, kUsage);
    EXPECT_EQ(result.errors, "");
  }
  EXPECT_TRUE(Listing().empty());
}

TEST_F(Command, HelpPrintsUsageAndExits0) {
  for (const char* option : {"-h", "--help"}) {
    CommandResult result = Run({option});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, kUsage);
  }
  EXPECT_TRUE(Listing().empty());
}

TEST_F(Command, WritesTheBinarisedPictureAsOneBitTiff) {
  BitmapHandle source = RandomGreyBitmap(45, 23, 1);
  FreeImage_SetDotsPerMeterX(source.get(), 23622);
  FreeImage_SetDotsPerMeterY(source.get(), 11811);
  Save(source.get(), FIF_PNG, "page.png");
  WriteFile(Path("filtered.tif"), kOldOutput);  // replaced without a question
  CommandResult result = Run({"page.png", "7", "-0.2", "20", "230"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"filtered.tif", "page.png"}));

  BitmapHandle input(FreeImage_Load(FIF_PNG, Path("page.png").c_str(), 0));
  BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
  ASSERT_TRUE(written);
  EXPECT_EQ(FreeImage_GetFileType(Path("filtered.tif").c_str(), 0), FIF_TIFF);
  EXPECT_EQ(FreeImage_GetBPP(written.get()), 1u);
  EXPECT_EQ(FreeImage_GetWidth(written.get()), 45u);
  EXPECT_EQ(FreeImage_GetHeight(written.get()), 23u);
  EXPECT_EQ(FreeImage_GetDotsPerMeterX(written.get()), 23622u);
  EXPECT_EQ(FreeImage_GetDotsPerMeterY(written.get()), 11811u);
  const RGBQUAD* palette = FreeImage_GetPalette(written.get());
  EXPECT_EQ(palette[0].rgbRed + palette[0].rgbGreen + palette[0].rgbBlue, 0);
  EXPECT_EQ(palette[1].rgbRed + palette[1].rgbGreen + palette[1].rgbBlue, 3 * 255);
  std::vector<bool> white = ReferenceBinarize(input.get(), 7, -0.2, 20, 230);
  for (uint32_t y = 0; y < 23; ++y) {
    for (uint32_t x = 0; x < 45; ++x) {
      ASSERT_EQ(OutputBitIsWhite(written.get(), x, y), white[y * 45 + x]) << x << "," << y;
    }
  }
  struct stat status;
  ASSERT_EQ(stat(Path("filtered.tif").c_str(), &status), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0666u & ~mask);
}

TEST_F(Command, ContentDecidesTheFormatOverTheName) {
  BitmapHandle source = RandomGreyBitmap(9, 9, 2);
  Save(source.get(), FIF_PNG, "really-a-png.jpg");
  CommandResult result = Run({"really-a-png.jpg", "3", "0", "0", "255"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "");
  BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
  std::vector<bool> white = ReferenceBinarize(source.get(), 3, 0, 0, 255);
  for (uint32_t i = 0; i < 81; ++i) ASSERT_EQ(OutputBitIsWhite(written.get(), i % 9, i / 9), white[i]);
}

TEST_F(Command, NumericArgumentsAreConvertedLeniently) {
  // region_size "abc" is 0, an empty window: every pixel between the bounds
  // is white; "300x" is a lower bound of 300, above every pixel: all black.
  BitmapHandle source = RandomGreyBitmap(10, 4, 3);
  Save(source.get(), FIF_BMP, "page.bmp");
  for (const auto& [region, lower, white] :
       {std::make_tuple("abc", "0", true), std::make_tuple("5", "300x", false)}) {
    CommandResult result = Run({"page.bmp", region, "0,5", lower, "255"});
    ASSERT_EQ(result.exit_status, 0);
    BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
    for (uint32_t i = 0; i < 40; ++i) {
      ASSERT_EQ(OutputBitIsWhite(written.get(), i % 10, i / 10), white) << region << " " << lower;
    }
  }
}

TEST_F(Command, PalettisedColourIsThresholdedOnItsIndices) {
  // Index 0 is a bright colour and index 200 a dark one: only the indices count.
  std::vector<uint8_t> indices = {0, 0, 200, 200};
  BitmapHandle source = MakeGreyBitmap(4, 1, indices);
  RGBQUAD* palette = FreeImage_GetPalette(source.get());
  palette[0] = {255, 255, 0, 0};
  palette[200] = {0, 0, 40, 0};
  Save(source.get(), FIF_BMP, "colour.bmp");
  CommandResult result = Run({"colour.bmp", "1", "0", "0", "255"});
  ASSERT_EQ(result.exit_status, 0);
  BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
  // Region 1: each pixel against its left neighbour's index.
  EXPECT_TRUE(OutputBitIsWhite(written.get(), 0, 0));
  EXPECT_TRUE(OutputBitIsWhite(written.get(), 2, 0));   // 200 against 0
  EXPECT_TRUE(OutputBitIsWhite(written.get(), 3, 0));   // 200 against 200
}

TEST_F(Command, LoadFailuresPrintTheirLine) {
  WriteFile(Path("notes.txt"), "not a picture at all\n");
  WriteFile(Path("fax.g3"), "no fax either\n");
  BitmapHandle source = RandomGreyBitmap(30, 30, 4);
  Save(source.get(), FIF_PNG, "page.png");
  std::string whole = ReadFile(Path("page.png"));
  WriteFile(Path("cut.png"), whole.substr(0, whole.size() / 2));
  mkdir(Path("folder.png").c_str(), 0700);
  ExpectFailure({"missing.png", "3", "0", "0", "255"},
                "\n*** PNG Format\nFreeImage_Load: failed to open file missing.png ***\n"
                "File \"missing.png\" not found.\n");
  ExpectFailure({"missing", "3", "0", "0", "255"}, "File \"missing\" has an unknown format.\n");
  ExpectFailure({"notes.txt", "3", "0", "0", "255"},
                "File \"notes.txt\" has an unknown format.\n");
  ExpectFailure({"fax.g3", "3", "0", "0", "255"},
                "File \"fax.g3\" is in a format that cannot be read.\n");
  // The library's own diagnostic comes first, from inside the load.
  ExpectFailure({"cut.png", "3", "0", "0", "255"},
                "\n*** PNG Format\nRead error: invalid or corrupted PNG file ***\n"
                "File \"cut.png\" not found.\n");
}

TEST_F(Command, OnlyEightBitStandardBitmapsAreAccepted) {
  BitmapHandle grey = RandomGreyBitmap(8, 8, 5);
  BitmapHandle colour(FreeImage_ConvertTo24Bits(grey.get()));
  BitmapHandle one_bit(FreeImage_Threshold(grey.get(), 128));
  BitmapHandle sixteen_bit(FreeImage_ConvertToType(grey.get(), FIT_UINT16));
  Save(colour.get(), FIF_PNG, "colour.png");
  Save(one_bit.get(), FIF_PNG, "one-bit.png");
  Save(sixteen_bit.get(), FIF_PNG, "sixteen-bit.png");
  for (const char* name : {"colour.png", "one-bit.png", "sixteen-bit.png"}) {
    SCOPED_TRACE(name);
    ExpectFailure({name, "3", "0", "0", "255"}, "Unsupported color mode.\n");
  }
}

TEST_F(Command, OutOfMemoryPrintsItsLine) {
  // One scanline of 16 million pixels: 16 MB of source, 2 MB of output, but far
  // more scratch for the window sums than the address-space limit leaves.
  BitmapHandle wide(FreeImage_Allocate(16000000, 1, 8));
  Save(wide.get(), FIF_PGMRAW, "wide.pgm");
  ExpectFailure({"wide.pgm", "3", "0", "0", "255"}, "Not enough memory.\n",
                CommandLimits{160L << 20, 0});
}

TEST_F(Command, FailedSaveKeepsTheOldFile) {
  BitmapHandle source = RandomGreyBitmap(200, 200, 6);
  Save(source.get(), FIF_BMP, "page.bmp");
  // The disk fills up: writes beyond 1000 bytes fail.
  ExpectFailure({"page.bmp", "3", "0.5", "0", "255"}, "Could not write \"filtered.tif\".\n",
                CommandLimits{0, 1000}, true);
  // "filtered.tif" cannot be replaced: it is a directory.
  std::remove(Path("filtered.tif").c_str());
  mkdir(Path("filtered.tif").c_str(), 0700);
  CommandResult result = Run({"page.bmp", "3", "0.5", "0", "255"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, "Could not write \"filtered.tif\".\n");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"filtered.tif", "page.bmp"}));
}

}  // namespace
