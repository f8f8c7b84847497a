// End to end: the options before the five arguments, the output path, the
// thread count, every page of a multi-page input, and the warnings on
// standard error, each against the file it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command/argument_conversion.h"
#include "support/command_fixture.h"
#include "support/reference.h"
#include "support/run_command.h"
#include "support/test_bitmaps.h"
#include "support/tiff_book.h"

namespace {

// Whether the 1-bit picture is exactly the reference binarization of source,
// over centred windows and despeckled when asked, with its size and
// resolution.
::testing::AssertionResult IsBinarizationOf(FIBITMAP* written, FIBITMAP* source,
                                            int32_t region_size, double sensitivity,
                                            int32_t lower_bound, int32_t upper_bound,
                                            uint32_t despeckle_area = 0, bool centred = false) {
  // The expected pixels come from source alone, through the reference code; written is not looked
  // at until the final comparison. A wrong picture therefore cannot influence what it is compared
  // with.
  std::vector<bool> white =
      ReferenceBinarize(source, region_size, sensitivity, lower_bound, upper_bound, centred);
  // Components are a property of the black-and-white picture, so specks are removed after the
  // binarization and never from the grey values. The call is made with area 0 as well, which is
  // what the callers that ask for no despeckling pass by default.
  ReferenceRemoveSpecks(&white, FreeImage_GetWidth(source), FreeImage_GetHeight(source),
                        despeckle_area);
  return IsPicture(written, source, white);
}

// A page of upright strokes four pixels wide on noisy paper at 300 dpi, with
// dark specks of one to four pixels between them: a page on which --auto
// measures strokes and so chooses to despeckle.
BitmapHandle TextLikeBitmap(uint32_t width, uint32_t height, unsigned seed) {
  // The seed fixes the page: runs with the same standard library get the same pixels. The standard
  // pins down the output of mt19937 but not that of the distributions, so another library may draw
  // a different page from the same seed.
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 4.0);
  std::vector<uint8_t> values(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Strokes are 20 rows tall in every 30 and 4 columns wide in every 12, with 8 columns kept
      // free at both sides. At width 200 the stroke at columns 0 to 3 is dropped, the first is at
      // 12 to 15 and the last at 180 to 183. Writing x + 8 < width rather than x < width - 8
      // avoids an unsigned wrap on narrow pages.
      bool ink = y % 30 >= 6 && y % 30 < 26 && x % 12 < 4 && x >= 8 && x + 8 < width;
      double value = (ink ? 45.0 : 205.0) + noise(random);
      // The noise has no bounds, and converting a double outside 0 to 255 to uint8_t is undefined,
      // so the value is clamped before the cast.
      values[size_t{y} * width + x] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
    }
  }
  // Both ends of the range are inclusive. A corner of at most width - 2 and height - 2 leaves room
  // for a speck of two by two pixels; width and height must be at least 2, or the unsigned
  // subtraction wraps.
  std::uniform_int_distribution<uint32_t> column(0, width - 2), row(0, height - 2);
  for (int speck = 0; speck < 60; ++speck) {
    uint32_t x = column(random), y = row(random);
    // The side is 1 or 2, so one speck covers 1 or 4 pixels. Specks may land on a stroke or on
    // each other, so the components of the finished page need not have exactly these sizes.
    uint32_t size = 1 + random() % 2;
    for (uint32_t dy = 0; dy < size; ++dy) {
      for (uint32_t dx = 0; dx < size; ++dx) values[size_t{y + dy} * width + x + dx] = 60;
    }
  }
  BitmapHandle bitmap = MakeGreyBitmap(width, height, values);
  // FreeImage counts dots per metre: 300 dpi divided by 0.0254 metres to the inch is 11811.02,
  // stored as 11811.
  FreeImage_SetDotsPerMeterX(bitmap.get(), 11811);
  FreeImage_SetDotsPerMeterY(bitmap.get(), 11811);
  return bitmap;
}

// The grey page of an 8-bit indexed picture whose index i shows level(i), at
// the resolution the books here are written with: what --grey must make of it.
template <typename Level>
BitmapHandle GreyOfIndices(FIBITMAP* indices, Level level) {
  // Rows are collected in scanline order and handed on in that order, so picture and expectation
  // agree row by row as long as both are read by scanline. Each index goes through level exactly
  // once.
  uint32_t width = FreeImage_GetWidth(indices), height = FreeImage_GetHeight(indices);
  std::vector<uint8_t> levels;
  for (uint32_t y = 0; y < height; ++y) {
    const BYTE* scanline = FreeImage_GetScanLine(indices, static_cast<int>(y));
    for (uint32_t x = 0; x < width; ++x) levels.push_back(level(scanline[x]));
  }
  BitmapHandle grey = MakeGreyBitmap(width, height, levels);
  FreeImage_SetDotsPerMeterX(grey.get(), 11811);
  FreeImage_SetDotsPerMeterY(grey.get(), 11811);
  return grey;
}

// Fixture of the option tests: one grey page of 37 by 19 pixels, kept in memory and also saved as
// page.png. Results are compared with the copy in memory, so a test that changes page_ or its file
// has to change both.
class OptionsTest : public CommandTest {
 protected:
  // The base fixture is set up first, since saving the page goes through its members.
  void SetUp() override {
    CommandTest::SetUp();
    // 300 dpi, which survives the TIFF's whole dots per inch unchanged.
    page_ = RandomGreyBitmap(37, 19, 1);
    FreeImage_SetDotsPerMeterX(page_.get(), 11811);
    FreeImage_SetDotsPerMeterY(page_.get(), 11811);
    Save(page_.get(), FIF_PNG, "page.png");
  }

  ::testing::AssertionResult WroteThePage(const std::string& name) {
    // The format is stated instead of being derived from the name, so this also works for an
    // output called out.png. The numbers are fixed: a run checked here must have been given 5,
    // 0.1, 0 and 255.
    BitmapHandle written(FreeImage_Load(FIF_TIFF, Path(name).c_str(), 0));
    return IsBinarizationOf(written.get(), page_.get(), 5, 0.1, 0, 255);
  }

  // Source of the reference binarizations, with the same pixels and resolution as page.png.
  BitmapHandle page_;
};

// Each spelling is put before the same five arguments and must have the same effect: a silent run
// and one new file, out.tif. The list includes an explicit end of options and an -o that follows
// another option.
TEST_F(OptionsTest, EverySpellingOfTheOutputOption) {
  const std::vector<std::vector<std::string>> spellings = {
      {"-o", "out.tif"},       {"-oout.tif"},           {"--output=out.tif"},
      {"--output", "out.tif"}, {"-o", "out.tif", "--"}, {"-j", "2", "-o", "out.tif"}};
  // Taken by value, because the positional arguments are appended to the copy.
  for (std::vector<std::string> arguments : spellings) {
    SCOPED_TRACE(arguments[0]);
    for (const char* positional : {"page.png", "5", "0.1", "0", "255"}) {
      arguments.push_back(positional);
    }
    CommandResult result = Run(arguments);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(WroteThePage("out.tif"));
    // Comparing the whole folder also shows that the default filtered.tif was not written beside
    // the named file and that nothing temporary stayed behind.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"out.tif", "page.png"}));
    // Removed so that the next spelling has to write the file itself instead of passing on this
    // one's.
    std::remove(Path("out.tif").c_str());
  }
}

// The run without a thread option is first checked against the reference binarization. After that,
// equality of the bytes is enough to show that the other runs are right too, and it covers the
// encoding of the file as well as its pixels.
TEST_F(OptionsTest, ThreadCountsGiveTheSameBytes) {
  ASSERT_EQ(Run({"page.png", "5", "0.1", "0", "255"}).exit_status, 0);
  ASSERT_TRUE(WroteThePage("filtered.tif"));
  std::string reference = ReadFile(Path("filtered.tif"));
  for (const std::vector<std::string>& option : std::vector<std::vector<std::string>>{
           {"-j", "1"}, {"-j7"}, {"--threads=7"}, {"--threads", "64"}}) {
    SCOPED_TRACE(option[0]);
    std::vector<std::string> arguments = option;
    // The option under test stays at the front: after the input it would count as a positional
    // argument.
    arguments.insert(arguments.end(), {"-o", "threads.tif", "page.png", "5", "0.1", "0", "255"});
    ASSERT_EQ(Run(arguments).exit_status, 0);
    EXPECT_EQ(ReadFile(Path("threads.tif")), reference);
  }
}

// An odd and an even size, because they differ in balance. Centred, 5 covers offsets -2 to 2 and 6
// covers -2 to 3; without the option they cover -1 to 3 and -1 to 4, so a run that ignored
// --centred would use other windows for both.
TEST_F(OptionsTest, CentredWindowsAreCentredOnTheirPixels) {
  // 5 and 6 start two before their pixel when centred, one before without.
  for (const char* region_size : {"5", "6"}) {
    SCOPED_TRACE(region_size);
    CommandResult result =
        Run({"--centred", "-o", "centred.tif", "page.png", region_size, "0.1", "0", "255"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.errors, "");
    BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("centred.tif").c_str(), 0));
    // The size is parsed from the very text given to the command, so the two cannot drift apart.
    EXPECT_TRUE(
        IsPicture(written.get(), page_.get(),
                  ReferenceBinarize(page_.get(), std::stoi(region_size), 0.1, 0, 255, true)));
  }
}

// Three ways of reading a leading dash: as the name of an input when there are just five
// arguments, as a name again after "--", and as an option when five arguments begin with one that
// names no file.
TEST_F(OptionsTest, OptionsAndPositionalArgumentsAreToldApart) {
  // The file has to exist under this name, because whether the first argument names a file takes
  // part in telling the two forms apart.
  Save(page_.get(), FIF_PNG, "-x.png");
  // Exactly five arguments are always the five, whatever they look like.
  CommandResult five = Run({"-x.png", "5", "0.1", "0", "255"});
  EXPECT_EQ(five.exit_status, 0);
  EXPECT_TRUE(WroteThePage("filtered.tif"));
  std::remove(Path("filtered.tif").c_str());
  // With options, "--" ends them.
  CommandResult after = Run({"-o", "x.tif", "--", "-x.png", "5", "0.1", "0", "255"});
  EXPECT_EQ(after.exit_status, 0);
  EXPECT_TRUE(WroteThePage("x.tif"));
  // Five arguments whose first is an option that names no file are read with
  // options.
  CommandResult counted = Run({"--all-pages", "page.png", "5", "0.1", "0"});
  // Five arguments less the option leave four where five are needed, so this is a usage error with
  // status 2 and not a failed load.
  EXPECT_EQ(counted.exit_status, 2);
  EXPECT_EQ(counted.output, kUsage);
  EXPECT_EQ(counted.errors, "dorvik: 4 arguments after the options, 5 needed\n");
}

// For each mistake standard output holds the line about it, if there is one, followed by the
// usage, and the status is 2. A wrong number of arguments has no line of its own: its explanation
// goes to standard error instead.
TEST_F(OptionsTest, WrongOptionsPrintTheirLineAndTheUsage) {
  // Rows that leave errors out get the default given here. Option values are refused where
  // positional numbers would be used as read: 4294967296 is one more than the largest 32-bit area
  // and is an error for --despeckle, while a region_size beyond 32 bits wraps around with a
  // warning.
  const struct {
    std::vector<std::string> arguments;
    std::string line;
    std::string errors = "";
  } cases[] = {
      {{"--bogus", "page.png", "5", "0.1", "0", "255"}, "Unknown option --bogus.\n"},
      {{"--bogus=3", "page.png", "5", "0.1", "0", "255"}, "Unknown option --bogus.\n"},
      {{"-x", "page.png", "5", "0.1", "0", "255"}, "Unknown option -x.\n"},
      {{"-j2x", "page.png", "5", "0.1", "0", "255"},
       "Option -j takes a whole number of threads from 1 to 1024.\n"},
      {{"-j"}, "Option -j needs a value.\n"},
      {{"--output"}, "Option --output needs a value.\n"},
      {{"-o", "", "page.png", "5", "0.1", "0", "255"}, "Option -o needs a file name.\n"},
      {{"-j", "0", "page.png", "5", "0.1", "0", "255"},
       "Option -j takes a whole number of threads from 1 to 1024.\n"},
      {{"--threads=-2", "page.png", "5", "0.1", "0", "255"},
       "Option --threads takes a whole number of threads from 1 to 1024.\n"},
      {{"--threads= 2", "page.png", "5", "0.1", "0", "255"},
       "Option --threads takes a whole number of threads from 1 to 1024.\n"},
      {{"--threads=99999999999999999999", "page.png", "5", "0.1", "0", "255"},
       "Option --threads takes a whole number of threads from 1 to 1024.\n"},
      {{"--time-limit=0", "page.png", "5", "0.1", "0", "255"},
       "Option --time-limit takes a whole number of seconds from 1 to 86400.\n"},
      {{"--time-limit=1.5", "page.png", "5", "0.1", "0", "255"},
       "Option --time-limit takes a whole number of seconds from 1 to 86400.\n"},
      {{"--memory-limit=abc", "page.png", "5", "0.1", "0", "255"},
       "Option --memory-limit takes a whole number of MiB from 1 to 1073741824.\n"},
      {{"--all-pages=yes", "page.png", "5", "0.1", "0", "255"},
       "Option --all-pages takes no value.\n"},
      {{"--despeckle=-1", "page.png", "5", "0.1", "0", "255"},
       "Option --despeckle takes a whole number of pixels from 0 to 4294967295.\n"},
      {{"--despeckle=4294967296", "page.png", "5", "0.1", "0", "255"},
       "Option --despeckle takes a whole number of pixels from 0 to 4294967295.\n"},
      {{"--despeckle=", "page.png", "5", "0.1", "0", "255"},
       "Option --despeckle takes a whole number of pixels from 0 to 4294967295.\n"},
      // Options after the input are positional: the count is wrong.
      {{"page.png", "5", "0.1", "0", "255", "-j", "2"},
       "",
       "dorvik: options go before the input\n"},
      {{"-j", "2", "page.png", "5", "0.1", "0"},
       "",
       "dorvik: 4 arguments after the options, 5 needed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    CommandResult result = Run(c.arguments);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.output, c.line + kUsage);
    EXPECT_EQ(result.errors, c.errors);
  }
  // One look after the loop covers all rows, since nothing is deleted in between: had one of them
  // written an output, it would still be here.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"page.png"}));
}

// The expected text is built from DORVIK_VERSION, so a new version needs no change here. The
// option stands alone, without an input.
TEST_F(OptionsTest, VersionPrintsTheVersion) {
  CommandResult result = Run({"--version"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, std::string("dorvik ") + DORVIK_VERSION + "\n");
}

// Covers outputs in another folder, under an extension of another format, and at places that
// cannot be written. In the failing cases the folder must look the same before and after.
TEST_F(OptionsTest, TheOutputGoesWhereverItIsNamed) {
  mkdir(Path("sub").c_str(), 0700);
  // The output is given here as Path returns it; the cases further down use names relative to the
  // folder the command runs in.
  CommandResult result = Run({"-o", Path("sub/out.tif"), "page.png", "5", "0.1", "0", "255"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(WroteThePage("sub/out.tif"));
  // A name without the TIFF extension still gets a TIFF.
  ASSERT_EQ(Run({"-o", "out.png", "page.png", "5", "0.1", "0", "255"}).exit_status, 0);
  // FreeImage_GetFileType goes by the signature in the file's first bytes and not by its name, so
  // this shows what was really written.
  EXPECT_EQ(FreeImage_GetFileType(Path("out.png").c_str(), 0), FIF_TIFF);
  EXPECT_TRUE(WroteThePage("out.png"));
  std::remove(Path("out.png").c_str());

  // Each failure names the file and leaves everything as it was.
  WriteFile(Path("a-file"), "a file");
  WriteFile(Path("old.tif"), kOldOutput);
  // Four different obstacles: a parent folder that does not exist, a parent that is a regular
  // file, a target that is itself a folder, and the same folder with a trailing slash. The message
  // repeats the name just as it was typed.
  const struct {
    std::string output;
    std::string line;
  } failures[] = {
      {"missing-folder/out.tif", "Could not write \"missing-folder/out.tif\".\n"},
      {"a-file/out.tif", "Could not write \"a-file/out.tif\".\n"},
      {"sub", "Could not write \"sub\".\n"},
      {"sub/", "Could not write \"sub/\".\n"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.output);
    // Taken anew for each case, so that a leftover is reported at the case that made it.
    std::vector<std::string> before = Listing();
    CommandResult failed = Run({"-o", failure.output, "page.png", "5", "0.1", "0", "255"});
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(failed.output, failure.line);
    EXPECT_EQ(Listing(), before);
  }
  // The listings show sub as a single entry and not what is in it, so the file inside needs its
  // own check after the two failures aimed at sub.
  EXPECT_TRUE(WroteThePage("sub/out.tif"));
  // A failed load leaves the named file as it was.
  CommandResult missing = Run({"-o", "old.tif", "missing.png", "5", "0.1", "0", "255"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(ReadFile(Path("old.tif")), kOldOutput);
  // A file-size limit: the write fails and the old file stays.
  CommandLimits small;
  // 100 bytes are too few for the TIFF of this page. Writing past a file-size limit raises SIGXFSZ
  // on POSIX systems, which ends a process by default, so status 1 and the printed line also
  // require that the command outlives the signal if it is delivered.
  small.file_size_bytes = 100;
  small.ignore_file_size_signal = false;
  CommandResult full = Run({"-o", "old.tif", "page.png", "5", "0.1", "0", "255"}, small);
  EXPECT_EQ(full.exit_status, 1);
  EXPECT_EQ(full.output, "Could not write \"old.tif\".\n");
  EXPECT_EQ(ReadFile(Path("old.tif")), kOldOutput);
  // The complete list at the end: no temporary file of the failed writes, and no filtered.tif,
  // since each run here named its output.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a-file", "old.tif", "page.png", "sub"}));
}

// A TIFF of three 8-bit pages of different sizes and resolutions.
std::vector<BitmapHandle> SaveThreePages(const std::string& path, bool second_in_colour) {
  // The sizes differ so that pages in the wrong order cannot pass for each other. The last page is
  // a single row, so windows of 5 reach past its height.
  std::vector<BitmapHandle> pages;
  pages.push_back(RandomGreyBitmap(40, 30, 11));
  pages.push_back(RandomGreyBitmap(17, 61, 12));
  pages.push_back(RandomGreyBitmap(9, 1, 13));
  // Horizontal and vertical dots per metre: 300 dpi both ways, then 600 by 200 dpi, then none
  // stated. The unequal pair would show a mix-up of the two axes.
  const uint32_t resolutions[][2] = {{11811, 11811}, {23622, 7874}, {0, 0}};
  for (size_t k = 0; k < 3; ++k) {
    FreeImage_SetDotsPerMeterX(pages[k].get(), resolutions[k][0]);
    FreeImage_SetDotsPerMeterY(pages[k].get(), resolutions[k][1]);
  }
  // The handle is replaced by the converted page. The argument is evaluated before reset releases
  // the old bitmap, so the conversion still reads live pixels.
  if (second_in_colour) pages[1].reset(FreeImage_ConvertTo24Bits(pages[1].get()));
  // The flags ask for a new file, open for writing, with the page cache kept in memory. The pages
  // reach the file when it is closed, so it must not be read before that.
  FIMULTIBITMAP* file = FreeImage_OpenMultiBitmap(FIF_TIFF, path.c_str(), TRUE, FALSE, TRUE, 0);
  for (const BitmapHandle& page : pages) FreeImage_AppendPage(file, page.get());
  FreeImage_CloseMultiBitmap(file, 0);
  return pages;
}

// Three runs: all pages of a book, the same book without the option, and a single picture with it.
// Together they show that the option changes which pages are taken and not how a page is
// binarized.
TEST_F(OptionsTest, AllPagesBinarizesEveryPageInOrder) {
  SaveThreePages(Path("pages.tif"), false);
  CommandResult result = Run({"--all-pages", "-o", "out.tif", "pages.tif", "5", "0.1", "0", "255"});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  // The references are the pages as the library reads them from the input.
  FIMULTIBITMAP* input =
      FreeImage_OpenMultiBitmap(FIF_TIFF, Path("pages.tif").c_str(), FALSE, TRUE, TRUE, 0);
  FIMULTIBITMAP* output =
      FreeImage_OpenMultiBitmap(FIF_TIFF, Path("out.tif").c_str(), FALSE, TRUE, TRUE, 0);
  // Asserted before the file is used, since the calls below need a file that opened.
  ASSERT_NE(output, nullptr);
  ASSERT_EQ(FreeImage_GetPageCount(output), 3);
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    // Locked pages belong to the multi-page file: they are given back with FreeImage_UnlockPage,
    // not unloaded, and before the file is closed. FALSE says that the page was not changed.
    FIBITMAP* source = FreeImage_LockPage(input, index);
    FIBITMAP* written = FreeImage_LockPage(output, index);
    EXPECT_TRUE(IsBinarizationOf(written, source, 5, 0.1, 0, 255));
    FreeImage_UnlockPage(output, written, FALSE);
    FreeImage_UnlockPage(input, source, FALSE);
  }
  FreeImage_CloseMultiBitmap(output, 0);
  FreeImage_CloseMultiBitmap(input, 0);

  // Without the option: the first page, and a warning about the others.
  CommandResult first = Run({"pages.tif", "5", "0.1", "0", "255"});
  ASSERT_EQ(first.exit_status, 0);
  EXPECT_EQ(first.errors,
            "dorvik: \"pages.tif\" has 3 pages; only the first was binarized (--all-pages takes "
            "them all)\n");
  // FreeImage_Load reads the first page of a multi-page TIFF, which makes it the right reader for
  // both sides here.
  BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
  BitmapHandle source(FreeImage_Load(FIF_TIFF, Path("pages.tif").c_str(), 0));
  EXPECT_TRUE(IsBinarizationOf(written.get(), source.get(), 5, 0.1, 0, 255));

  // A single-page input gives a one-page file.
  ASSERT_EQ(Run({"--all-pages", "-o", "one.tif", "page.png", "5", "0.1", "0", "255"}).exit_status,
            0);
  FIMULTIBITMAP* one =
      FreeImage_OpenMultiBitmap(FIF_TIFF, Path("one.tif").c_str(), FALSE, TRUE, TRUE, 0);
  EXPECT_EQ(FreeImage_GetPageCount(one), 1);
  FreeImage_CloseMultiBitmap(one, 0);
  EXPECT_TRUE(WroteThePage("one.tif"));
}

TEST_F(OptionsTest, AllPagesIsAllOrNothing) {
  SaveThreePages(Path("mixed.tif"), true);
  WriteFile(Path("out.tif"), kOldOutput);
  CommandResult result = Run({"--all-pages", "-o", "out.tif", "mixed.tif", "5", "0.1", "0", "255"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, "Unsupported color mode.\n");
  EXPECT_EQ(result.errors,
            "dorvik: \"mixed.tif\" page 2 is 24-bit RGB, not 8-bit; --grey turns it into grey\n");
  EXPECT_EQ(ReadFile(Path("out.tif")), kOldOutput);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"mixed.tif", "out.tif", "page.png"}));
}

TEST_F(OptionsTest, AllPagesFailsOnItsLastPageToo) {
  // The last page cannot be binarized: nothing is written, though every page
  // before it was already encoded.
  std::vector<BitmapHandle> pages;
  // Built here because SaveThreePages puts its colour page in the middle, where work on the last
  // page might not have begun.
  pages.push_back(RandomGreyBitmap(30, 20, 14));
  pages.push_back(RandomGreyBitmap(20, 30, 15));
  pages.push_back(RandomGreyBitmap(10, 10, 16));
  pages.back().reset(FreeImage_ConvertTo24Bits(pages.back().get()));
  FIMULTIBITMAP* file =
      FreeImage_OpenMultiBitmap(FIF_TIFF, Path("last.tif").c_str(), TRUE, FALSE, TRUE, 0);
  for (const BitmapHandle& page : pages) FreeImage_AppendPage(file, page.get());
  FreeImage_CloseMultiBitmap(file, 0);
  WriteFile(Path("out.tif"), kOldOutput);
  CommandResult result = Run({"--all-pages", "-o", "out.tif", "last.tif", "5", "0.1", "0", "255"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, "Unsupported color mode.\n");
  EXPECT_EQ(ReadFile(Path("out.tif")), kOldOutput);
  // An output begun for the first two pages must be gone as well, whatever name it had.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"last.tif", "out.tif", "page.png"}));
}

// Five pages of 300 dpi, written byte by byte so that one of them can be
// damaged.
class BookTest : public OptionsTest {
 protected:
  // The widths follow from seed % 7: seeds 40 to 44 give 25, 26, 20, 21 and 22 pixels. All five
  // differ, so a page out of place is noticed by its size alone.
  void SetUp() override {
    OptionsTest::SetUp();
    for (unsigned seed = 40; seed < 45; ++seed) {
      pictures_.push_back(RandomGreyBitmap(20 + seed % 7, 15, seed));
      FreeImage_SetDotsPerMeterX(pictures_.back().get(), 11811);
      FreeImage_SetDotsPerMeterY(pictures_.back().get(), 11811);
    }
  }

  // Describes the first count pictures as plain TIFF pages, which a test then alters before it
  // builds the file. The entries borrow the bitmaps, so pictures_ must stay as it is until
  // MakeTiffBook has run, and count must not exceed its size, which is not checked.
  std::vector<TiffBookPage> Pages(size_t count = 5) const {
    std::vector<TiffBookPage> pages;
    for (size_t k = 0; k < count; ++k) {
      TiffBookPage page;
      page.picture = pictures_[k].get();
      pages.push_back(page);
    }
    return pages;
  }

  // Whether the file holds exactly these pictures' binarizations, in order.
  ::testing::AssertionResult HoldsPages(const std::string& name,
                                        const std::vector<size_t>& pictures) {
    // Opened read-only. Once the file is open there is a single way out, past the close at the
    // end, whatever the comparison finds.
    FIMULTIBITMAP* file =
        FreeImage_OpenMultiBitmap(FIF_TIFF, Path(name).c_str(), FALSE, TRUE, TRUE, 0);
    if (file == nullptr) return ::testing::AssertionFailure() << "no TIFF";
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    // With a wrong number of pages result is already a failure, so the loop below does not start
    // and no page beyond the end is locked.
    if (FreeImage_GetPageCount(file) != static_cast<int>(pictures.size())) {
      result = ::testing::AssertionFailure() << FreeImage_GetPageCount(file) << " pages";
    }
    for (size_t k = 0; result && k < pictures.size(); ++k) {
      FIBITMAP* written = FreeImage_LockPage(file, static_cast<int>(k));
      // The picture is looked up by index, so {0, 2} means that the file's second page comes from
      // the third picture. The four numbers are fixed, so the command must have been run with 5,
      // 0.1, 0 and 255.
      result = IsBinarizationOf(written, pictures_[pictures[k]].get(), 5, 0.1, 0, 255);
      if (!result) result << " on page " << k + 1;
      // Unlocked after a failed comparison too, since the file is closed right after the loop.
      FreeImage_UnlockPage(file, written, FALSE);
    }
    FreeImage_CloseMultiBitmap(file, 0);
    return result;
  }

  // The sources of the pages, owned here; tests refer to them by index from 0, while the command's
  // messages count pages from 1.
  std::vector<BitmapHandle> pictures_;
};

// Each book is good up to one damaged place. With --all-pages nothing may be written and the
// message names the page; without it the first page is still binarized when the damage is in a
// later directory, unless --strict is given.
TEST_F(BookTest, ADamagedBookIsAllOrNothing) {
  // Index 2 is the page the messages call 3. Each copy gets a single wrong field, so each failure
  // has one cause.
  std::vector<TiffBookPage> zero_width = Pages(), zero_height = Pages(), unreadable = Pages();
  zero_width[2].stated_width = 0;
  zero_height[2].stated_height = 0;
  unreadable[2].bits_per_sample = 3;
  TiffBook cut = MakeTiffBook(Pages());
  // The file ends 20 bytes into the fifth directory, too early for its entries, while the four
  // pages before it must still be readable, as page 5 is the one named.
  cut.bytes.resize(cut.directories[4] + 20);
  TiffBook loop = MakeTiffBook(Pages());
  // The fourth directory points back to the second, so the chain runs 1, 2, 3, 4, 2. The repeat is
  // met in fifth place, which is why page 5 is named although no directory 5 is reached.
  LinkDirectory(&loop, 3, 1);
  // Kept in one string because it also separates the books further down: those that fail for this
  // reason go through the runs without --all-pages.
  const std::string directory_reason =
      ": the TIFF library cannot read the page's directory (damaged, cut short or a loop in the "
      "chain)";
  const struct {
    const char* what;
    std::string bytes;
    int page;                   // the page named
    std::string library_block;  // what libtiff or FreeImage says of it, or nothing
    std::string reason;         // after `dorvik: "book.tif" page N`
  } books[] = {
      {"a page of width 0", MakeTiffBook(zero_width).bytes, 3,
       "TIFFReadDirectory: Cannot handle zero scanline size", directory_reason},
      {"a page of height 0", MakeTiffBook(zero_height).bytes, 3,
       "TIFFReadDirectory: Cannot handle zero number of strips", directory_reason},
      {"a directory cut short", cut.bytes, 5,
       "TIFFReadDirectory: Failed to read directory at offset " +
           std::to_string(cut.directories[4]),
       directory_reason},
      {"a directory loop", loop.bytes, 5, "", directory_reason},
      {"a page FreeImage cannot open", MakeTiffBook(unreadable).bytes, 3,
       "Unable to handle this format: bitspersample = 3", ": damaged, or "},
  };
  for (const auto& book : books) {
    SCOPED_TRACE(book.what);
    WriteFile(Path("book.tif"), book.bytes);
    const std::string named = "dorvik: \"book.tif\" page " + std::to_string(book.page);
    for (bool strict : {false, true}) {
      SCOPED_TRACE(strict ? "--strict" : "");
      std::vector<std::string> arguments = {"--all-pages", "book.tif", "5", "0.1", "0", "255"};
      // Put at the front, because options are recognized only before the input.
      if (strict) arguments.insert(arguments.begin(), "--strict");
      CommandResult result = RunFailing(arguments);
      EXPECT_TRUE(EndsWith(result.output, "File \"book.tif\" not found.\n")) << result.output;
      if (!book.library_block.empty()) {
        // The block is searched for within the output and not compared whole, as the library's
        // text may go on after the quoted part.
        EXPECT_NE(result.output.find("*** TIFF Format\n" + book.library_block), std::string::npos)
            << result.output;
      }
      EXPECT_NE(result.errors.find(named + book.reason), std::string::npos) << result.errors;
    }
    // The remaining book has directories that can be read; it is the pixels of page 3 that
    // FreeImage cannot handle. The message about unread directories does not apply to it.
    if (book.reason != directory_reason) continue;
    // Without --all-pages the first page is written, and the damaged
    // directory named; --strict refuses it.
    CommandResult first = Run({"book.tif", "5", "0.1", "0", "255"});
    EXPECT_EQ(first.exit_status, 0);
    EXPECT_TRUE(HoldsPages("filtered.tif", {0}));
    EXPECT_NE(
        first.errors.find(named + directory_reason + "; the pages from it on are left unread\n"),
        std::string::npos)
        << first.errors;
    CommandResult strict = RunFailing({"--strict", "book.tif", "5", "0.1", "0", "255"});
    EXPECT_TRUE(
        EndsWith(strict.output, "Not written: \"book.tif\" did not decode cleanly (--strict).\n"))
        << strict.output;
  }
}

// The place of a failure and its message must not depend on how many decoders share the work. Each
// book is therefore run with one thread, with three and with the default number, and the messages
// must match exactly.
TEST_F(BookTest, ABookFailsAtItsDamagedPageOnOneDecoderOrSeveral) {
  // Eight pages, the first large enough that the pages after it go through
  // lanes where there are several decoders; each book damaged in one place.
  pictures_.clear();
  // The first page has 65536 pixels, the others between 315 and 405. The widths 21 to 27 of the
  // small pages again tell them apart.
  for (unsigned k = 0; k < 8; ++k) {
    pictures_.push_back(k == 0 ? RandomGreyBitmap(256, 256, 70)
                               : RandomGreyBitmap(20 + k, 15, 70 + k));
    FreeImage_SetDotsPerMeterX(pictures_.back().get(), 11811);
    FreeImage_SetDotsPerMeterY(pictures_.back().get(), 11811);
  }
  // Each damaged book is a copy of this one, which itself is run first and must succeed, so a
  // failure further down comes from the damage and not from the way the book is built.
  const TiffBook sound = MakeTiffBook(Pages(8));
  TiffBook last_strips = sound, middle_strips = sound, cut = sound, loop = sound;
  // The helpers take indices from 0: 7 is page 8 and 5 is page 6. Cutting after index 3 leaves
  // four pages, so page 5 is the first that cannot be read.
  SpoilStripTable(&last_strips, 7);
  SpoilStripTable(&middle_strips, 5);
  CutChainAfter(&cut, 3);
  LinkDirectory(&loop, 5, 1);
  // The rows point at the local books above instead of copying their bytes; those outlive the
  // table.
  const struct {
    const char* what;
    const TiffBook* book;
    int page;          // the first page whose directory cannot be read
    bool strip_table;  // libtiff then says that it cannot read the strips' offsets
  } books[] = {
      {"the last page's strip table past the end", &last_strips, 8, true},
      {"a middle page's strip table past the end", &middle_strips, 6, true},
      {"the chain cut after page 4", &cut, 5, false},
      // The seventh directory in the chain would be the second again.
      {"page 6 linked back to page 2", &loop, 7, false},
  };
  const std::vector<std::vector<std::string>> runs = {
      {"-j", "1"}, {"-j", "3"}, {}, {"--strict", "-j", "1"}, {"--strict", "-j", "3"}};
  // The options come by value, and the rest of the command line is appended to that copy, so the
  // table of runs is not altered.
  auto arguments = [](std::vector<std::string> options) {
    for (const char* argument : {"--all-pages", "book.tif", "5", "0.1", "0", "255"}) {
      options.push_back(argument);
    }
    return options;
  };
  WriteFile(Path("book.tif"), sound.bytes);
  for (const std::vector<std::string>& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run));
    CommandResult result = Run(arguments(run));
    ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;
    EXPECT_TRUE(HoldsPages("filtered.tif", {0, 1, 2, 3, 4, 5, 6, 7}));
  }
  for (const auto& book : books) {
    SCOPED_TRACE(book.what);
    WriteFile(Path("book.tif"), book.book->bytes);
    const std::string reason = "dorvik: \"book.tif\" page " + std::to_string(book.page) +
                               ": the TIFF library cannot read the page's directory (damaged, "
                               "cut short or a loop in the chain)";
    for (const std::vector<std::string>& run : runs) {
      SCOPED_TRACE(::testing::PrintToString(run));
      CommandResult result = RunFailing(arguments(run));
      EXPECT_TRUE(EndsWith(result.output, "File \"book.tif\" not found.\n")) << result.output;
      // An exact comparison: one line and nothing else, even if several decoders come upon the
      // damage.
      EXPECT_EQ(result.errors, reason + "\n");
      if (book.strip_table) {
        EXPECT_NE(result.output.find("\"StripOffsets\""), std::string::npos) << result.output;
      }
    }
    // Without --all-pages the first page is written, and the damaged page
    // named.
    CommandResult first = Run({"book.tif", "5", "0.1", "0", "255"});
    EXPECT_EQ(first.exit_status, 0);
    EXPECT_TRUE(HoldsPages("filtered.tif", {0}));
    // Position 0 means that standard error begins with this text; more may follow it.
    EXPECT_EQ(first.errors.find(reason + "; the pages from it on are left unread\n"), 0u)
        << first.errors;
  }
}

// Only full pages count. Reduced copies and masks, told by their subfile type, are neither
// binarized nor reported as unread, and passing over them is no reason for --strict to refuse.
TEST_F(BookTest, APyramidIsOnePageAndItsReducedCopiesAreSkipped) {
  const struct {
    const char* what;
    // One entry for each directory of the file, in chain order: 0 is a page, 1 a reduced copy, 4 a
    // mask. In {0, 1, 0, 1, 4} the pages are therefore pictures 0 and 2, and the first page need
    // not be the first directory, as {1, 0, 1} shows.
    std::vector<uint32_t> subfile_types;
    std::vector<size_t> pages;  // the pictures that are pages
  } files[] = {
      {"a page and its reduced copies", {0, 1, 1, 1}, {0}},
      {"a reduced copy first", {1, 0, 1}, {1}},
      {"a book of pyramids, with a mask", {0, 1, 0, 1, 4}, {0, 2}},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.what);
    std::vector<TiffBookPage> pages = Pages(file.subfile_types.size());
    for (size_t k = 0; k < pages.size(); ++k) pages[k].subfile_type = file.subfile_types[k];
    WriteFile(Path("pyramid.tif"), MakeTiffBook(pages).bytes);
    // The text says 2 pages outright, which fits because no row has more than two; a row with
    // three would need the number computed.
    const std::string unread =
        file.pages.size() > 1 ? "dorvik: \"pyramid.tif\" has 2 pages; only the first was binarized "
                                "(--all-pages takes them all)\n"
                              : "";
    CommandResult plain = Run({"pyramid.tif", "5", "0.1", "0", "255"});
    EXPECT_EQ(plain.exit_status, 0);
    EXPECT_EQ(plain.output, "");
    EXPECT_EQ(plain.errors, unread);
    EXPECT_TRUE(HoldsPages("filtered.tif", {file.pages[0]}));
    CommandResult all =
        Run({"--all-pages", "--strict", "-o", "all.tif", "pyramid.tif", "5", "0.1", "0", "255"});
    EXPECT_EQ(all.exit_status, 0) << all.output << all.errors;
    EXPECT_EQ(all.errors, "");
    EXPECT_TRUE(HoldsPages("all.tif", file.pages));
    CommandResult strict = Run({"--strict", "pyramid.tif", "5", "0.1", "0", "255"});
    // Without --all-pages a second page stays unread, and that is what --strict refuses. Files
    // with a single real page pass.
    EXPECT_EQ(strict.exit_status, file.pages.size() > 1 ? 1 : 0) << strict.output;
  }
}

// The two directories carry opposite colour maps, so taking the map of the wrong one gives an
// inverted grey page and with it another binarization.
TEST_F(BookTest, GreyTakesTheColourMapOfThePagesOwnDirectory) {
  // A palette page after a reduced copy of it whose colour map is the
  // inverse: --grey takes the colours of the directory FreeImage decoded, so
  // the reduced copy's must not stand in for them. Grey entries (red, green
  // and blue alike, each 257 times an 8-bit level) give their level by any
  // weighting.
  std::vector<uint16_t> page_map(768), copy_map(768);
  // The map has 256 red entries, then 256 green, then 256 blue. Since 7 is odd, index * 7 + 40
  // modulo 256 runs through every level once: index 0 gives 40 and index 31 gives 1. For index 0
  // the page's entry is 40 * 257 = 10280 and the copy's 215 * 257.
  for (uint32_t index = 0; index < 256; ++index) {
    uint32_t level = (index * 7 + 40) % 256;
    for (uint32_t channel = 0; channel < 3; ++channel) {
      page_map[channel * 256 + index] = static_cast<uint16_t>(level * 257);
      copy_map[channel * 256 + index] = static_cast<uint16_t>((255 - level) * 257);
    }
  }
  std::vector<TiffBookPage> pages = Pages(2);
  pages[0].subfile_type = 1;
  // The pages hold pointers into the two vectors, so both maps must live until MakeTiffBook has
  // built the bytes.
  pages[0].colour_map = copy_map.data();
  pages[1].colour_map = page_map.data();
  WriteFile(Path("palette.tif"), MakeTiffBook(pages).bytes);
  // The same formula as in the loop above; the two must change together, or the expected page no
  // longer matches the map.
  BitmapHandle grey = GreyOfIndices(pictures_[1].get(), [](uint32_t index) {
    return static_cast<uint8_t>((index * 7 + 40) % 256);
  });
  CommandResult result = Run({"--grey", "palette.tif", "5", "0.1", "0", "255"});
  ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;
  BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
  EXPECT_TRUE(IsBinarizationOf(written.get(), grey.get(), 5, 0.1, 0, 255));
}

TEST_F(BookTest, GreyTakesTheColourMapOfALaterPageOnEveryDecoder) {
  // Every directory a page, so that the decoders of later pages are told so;
  // the third page's colour map holds each level as level * 256, which
  // FreeImage would scale to level - 1 and --grey takes as its top 8 bits.
  // Levels 101 and 200 under bounds that put black below 101 and white
  // above 100 show that one level.
  std::vector<uint16_t> map(768);
  // Level 101 is stored as 25856. Scaled down by 257 that gives 100, which lies below the lower
  // bound of 101 and turns black; the top 8 bits give 101, which is above 100 and turns white.
  // Half of the indices thus change colour on an error of one level.
  for (uint32_t index = 0; index < 256; ++index) {
    uint32_t level = index % 2 == 0 ? 101 : 200;
    for (uint32_t channel = 0; channel < 3; ++channel) {
      map[channel * 256 + index] = static_cast<uint16_t>(level * 256);
    }
  }
  std::vector<TiffBookPage> pages = Pages(4);
  pages[2].colour_map = map.data();
  WriteFile(Path("book.tif"), MakeTiffBook(pages).bytes);
  BitmapHandle grey = GreyOfIndices(pictures_[2].get(), [](uint32_t index) {
    return static_cast<uint8_t>(index % 2 == 0 ? 101 : 200);
  });
  // Borrowed pointers in page order. The third entry is the grey page made through the map, the
  // others are the pictures themselves.
  FIBITMAP* expected[] = {pictures_[0].get(), pictures_[1].get(), grey.get(), pictures_[3].get()};
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    // The bounds 101 and 100 are what makes the error of one level visible. HoldsPages assumes 0
    // and 255, so the pages are compared one by one below.
    CommandResult result = Run({"--grey", "--all-pages", "-j", threads, "-o", "grey.tif",
                                "book.tif", "5", "0.1", "101", "100"});
    ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;
    FIMULTIBITMAP* file =
        FreeImage_OpenMultiBitmap(FIF_TIFF, Path("grey.tif").c_str(), FALSE, TRUE, TRUE, 0);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(FreeImage_GetPageCount(file), 4);
    for (int k = 0; k < 4; ++k) {
      FIBITMAP* written = FreeImage_LockPage(file, k);
      EXPECT_TRUE(IsBinarizationOf(written, expected[k], 5, 0.1, 101, 100)) << "page " << k + 1;
      FreeImage_UnlockPage(file, written, FALSE);
    }
    FreeImage_CloseMultiBitmap(file, 0);
  }
}

// An unknown tag is worth a line but does not count against --strict. Standard error is compared
// whole, so a warning printed twice or under another page's number fails the test.
TEST_F(BookTest, LibtiffWarningsGoToStandardErrorWithTheirPageAndPassStrict) {
  // A warning once, with the number of the page that gives it, though the
  // workers of later pages have the first directory read again.
  std::vector<TiffBookPage> pages = Pages(3);
  // The first and the third page get an unknown tag and the second none, so the expected numbers
  // are 1 and 3, with a gap between them.
  pages[0].extra_tag = 317;
  pages[2].extra_tag = 65000;
  WriteFile(Path("book.tif"), MakeTiffBook(pages).bytes);
  CommandResult all = Run({"--strict", "--all-pages", "book.tif", "5", "0.1", "0", "255"});
  EXPECT_EQ(all.exit_status, 0);
  EXPECT_EQ(all.output, "");
  EXPECT_EQ(all.errors,
            "dorvik: \"book.tif\" page 1: TIFFReadDirectory: Unknown field with tag 317 (0x13d) "
            "encountered\n"
            "dorvik: \"book.tif\" page 3: TIFFReadDirectory: Unknown field with tag 65000 "
            "(0xfde8) encountered\n");
  EXPECT_TRUE(HoldsPages("filtered.tif", {0, 1, 2}));
  // With a single page in the file the warning names the file alone, without a page number.
  pages = Pages(1);
  pages[0].extra_tag = 317;
  WriteFile(Path("page.tif"), MakeTiffBook(pages).bytes);
  CommandResult one = Run({"--strict", "page.tif", "5", "0.1", "0", "255"});
  EXPECT_EQ(one.exit_status, 0);
  EXPECT_EQ(one.output, "");
  EXPECT_EQ(one.errors,
            "dorvik: \"page.tif\": TIFFReadDirectory: Unknown field with tag 317 (0x13d) "
            "encountered\n");
  EXPECT_TRUE(HoldsPages("filtered.tif", {0}));
}

// Two things make a decoding fail under --strict: messages from the library, and pages left
// unread. Each must leave the old output in place, and the same book read with all its pages must
// pass.
TEST_F(OptionsTest, StrictRefusesADecodingThatWasNotClean) {
  BitmapHandle grey = RandomGreyBitmap(64, 48, 17);
  ASSERT_TRUE(FreeImage_Save(FIF_JPEG, grey.get(), Path("whole.jpg").c_str(), 0));
  std::string whole = ReadFile(Path("whole.jpg"));
  // A third of the bytes keeps the start of the JPEG, so the decoder can begin and then runs out
  // of data.
  WriteFile(Path("cut.jpg"), whole.substr(0, whole.size() / 3));
  SaveThreePages(Path("pages.tif"), false);
  // Without --strict a JPEG cut short is decoded as far as it goes.
  CommandResult lenient = Run({"-o", "cut.tif", "cut.jpg", "5", "0.1", "0", "255"});
  EXPECT_EQ(lenient.exit_status, 0);
  // The expectation is what FreeImage itself makes of the shortened file, not the full picture it
  // was made from.
  BitmapHandle decoded(FreeImage_Load(FIF_JPEG, Path("cut.jpg").c_str(), 0));
  BitmapHandle cut_written(FreeImage_Load(FIF_TIFF, Path("cut.tif").c_str(), 0));
  EXPECT_TRUE(IsBinarizationOf(cut_written.get(), decoded.get(), 5, 0.1, 0, 255));
  const struct {
    std::vector<std::string> arguments;
    std::string errors;
  } cases[] = {
      {{"--strict", "-o", "out.tif", "cut.jpg", "5", "0.1", "0", "255"},
       "dorvik: \"cut.jpg\": FreeImage printed 1 message while decoding\n"},
      {{"--strict", "-o", "out.tif", "pages.tif", "5", "0.1", "0", "255"},
       "dorvik: \"pages.tif\": 2 pages left unread (--all-pages reads them all)\n"},
  };
  for (const auto& c : cases) {
    // Both rows have the input at index 3, after --strict and the two words of -o; the message
    // below relies on that position too.
    SCOPED_TRACE(c.arguments[3]);
    // Written again for each row, so that each one has an old file to lose.
    WriteFile(Path("out.tif"), kOldOutput);
    CommandResult result = Run(c.arguments);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(EndsWith(result.output, "Not written: \"" + c.arguments[3] +
                                            "\" did not decode cleanly (--strict).\n"))
        << result.output;
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(ReadFile(Path("out.tif")), kOldOutput);
  }
  // The library's block comes before the line, as in any failure.
  CommandResult cut = Run({"--strict", "-o", "out.tif", "cut.jpg", "5", "0.1", "0", "255"});
  // The 16 characters are the whole of the compared text, counting the line break at its start.
  EXPECT_EQ(cut.output.compare(0, 16, "\n*** JPEG Format"), 0) << cut.output;
  // A clean multi-page file passes with every page.
  CommandResult clean =
      Run({"--strict", "--all-pages", "-o", "all.tif", "pages.tif", "5", "0.1", "0", "255"});
  EXPECT_EQ(clean.exit_status, 0);
  EXPECT_EQ(clean.output, "");
  FIMULTIBITMAP* input =
      FreeImage_OpenMultiBitmap(FIF_TIFF, Path("pages.tif").c_str(), FALSE, TRUE, TRUE, 0);
  FIMULTIBITMAP* all =
      FreeImage_OpenMultiBitmap(FIF_TIFF, Path("all.tif").c_str(), FALSE, TRUE, TRUE, 0);
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(FreeImage_GetPageCount(all), 3);
  for (int index = 0; index < 3; ++index) {
    FIBITMAP* source = FreeImage_LockPage(input, index);
    FIBITMAP* written = FreeImage_LockPage(all, index);
    EXPECT_TRUE(IsBinarizationOf(written, source, 5, 0.1, 0, 255)) << index;
    FreeImage_UnlockPage(all, written, FALSE);
    FreeImage_UnlockPage(input, source, FALSE);
  }
  FreeImage_CloseMultiBitmap(all, 0);
  FreeImage_CloseMultiBitmap(input, 0);
}

// The four numbers of a parameters line, "dorvik: "NAME" page N: A B C D".
// An --auto line's options (its words that start with --) and its numbers.
struct PrintedChoice {
  // Words such as --centred or --despeckle=AREA, in the order printed, so that they can be put on
  // a command line again unchanged.
  std::vector<std::string> options;
  std::vector<std::string> numbers;
};

// Splits the part after the last ": " into words. Because the last one is used, text with several
// lines would give the choice of its final line, so callers with more than one page pass a single
// line. Without a ": " both lists stay empty.
PrintedChoice ChoiceOf(const std::string& line) {
  PrintedChoice choice;
  size_t colon = line.rfind(": ");
  if (colon == std::string::npos) return choice;
  std::istringstream words(line.substr(colon + 2));
  // Two dashes make an option, so a negative number such as -0.2, with one dash, lands among the
  // numbers. Reading by words also drops the line break at the end.
  for (std::string word; words >> word;) {
    (word.compare(0, 2, "--") == 0 ? choice.options : choice.numbers).push_back(word);
  }
  return choice;
}

// The area of a --despeckle=AREA among the options; 0 without one.
uint32_t DespeckleAreaOf(const std::vector<std::string>& options) {
  // The comparison includes the equals sign, so what follows it is the area and nothing else.
  const std::string name = "--despeckle=";
  for (const std::string& option : options) {
    if (option.compare(0, name.size(), name) == 0) {
      return static_cast<uint32_t>(std::stoul(option.substr(name.size())));
    }
  }
  return 0;
}

// Whether written is what the printed choice gives for source.
::testing::AssertionResult IsChoiceOf(FIBITMAP* written, FIBITMAP* source,
                                      const PrintedChoice& choice) {
  // Checked first because the four entries are read by index below.
  if (choice.numbers.size() != 4) return ::testing::AssertionFailure() << "not four numbers";
  // The printed words go through the conversions the command line uses, so the reference works
  // with the same values as a run that is given these numbers as arguments.
  return IsBinarizationOf(
      written, source, ConvertIntegerArgument(choice.numbers[0].c_str()),
      ConvertRealArgument(choice.numbers[1].c_str()),
      ConvertIntegerArgument(choice.numbers[2].c_str()),
      ConvertIntegerArgument(choice.numbers[3].c_str()), DespeckleAreaOf(choice.options),
      std::count(choice.options.begin(), choice.options.end(), "--centred") > 0);
}

// What --auto prints must be enough to repeat its work. Each line is taken apart, run again as a
// plain command, and the two files compared; the written picture is also compared with the
// reference, so that two equal but wrong files do not pass.
TEST_F(OptionsTest, AutoPrintsNumbersThatReproduceItsFile) {
  // Pages of different kinds: grey text-like noise, a colour page at another
  // resolution, and a multi-page file whose pages differ.
  // Equal channels: the colour page's grey is the grey page it was made of.
  BitmapHandle grey_of_colour = RandomGreyBitmap(120, 90, 18);
  // 23622 dots per metre is 600 dpi, twice the resolution of page.png.
  FreeImage_SetDotsPerMeterX(grey_of_colour.get(), 23622);
  FreeImage_SetDotsPerMeterY(grey_of_colour.get(), 23622);
  BitmapHandle colour(FreeImage_ConvertTo24Bits(grey_of_colour.get()));
  FreeImage_SetDotsPerMeterX(colour.get(), 23622);
  FreeImage_SetDotsPerMeterY(colour.get(), 23622);
  // A page of strokes with specks, in grey and in colour, whose line names
  // the despeckling it chose.
  BitmapHandle text = TextLikeBitmap(200, 150, 19);
  BitmapHandle text_colour(FreeImage_ConvertTo24Bits(text.get()));
  FreeImage_SetDotsPerMeterX(text_colour.get(), 11811);
  FreeImage_SetDotsPerMeterY(text_colour.get(), 11811);
  // For colour inputs grey is the page they were converted from. The last field says whether the
  // page must lead to a despeckling: yes for the pages of strokes, no for the random ones.
  const struct {
    const char* input;
    FIBITMAP* grey;
    bool despeckled;
  } inputs[] = {{"page.png", page_.get(), false},
                {"colour.png", grey_of_colour.get(), false},
                {"text.png", text.get(), true},
                {"text-colour.png", text.get(), true}};
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, colour.get(), Path("colour.png").c_str(), 0));
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, text.get(), Path("text.png").c_str(), 0));
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, text_colour.get(), Path("text-colour.png").c_str(), 0));
  SaveThreePages(Path("pages.tif"), true);
  for (const auto& [input, grey, despeckled] : inputs) {
    SCOPED_TRACE(input);
    CommandResult chosen = Run({"--auto", "-o", "auto.tif", input});
    ASSERT_EQ(chosen.exit_status, 0) << chosen.output << chosen.errors;
    // An --auto line states the page number even for a file with a single page.
    std::string prefix = std::string("dorvik: \"") + input + "\" page 1: ";
    ASSERT_EQ(chosen.errors.compare(0, prefix.size(), prefix), 0) << chosen.errors;
    PrintedChoice choice = ChoiceOf(chosen.errors);
    ASSERT_EQ(choice.numbers.size(), 4u) << chosen.errors;
    EXPECT_EQ(DespeckleAreaOf(choice.options) > 0, despeckled) << chosen.errors;
    // An assertion and not an expectation, because front() on an empty list is undefined.
    ASSERT_FALSE(choice.options.empty()) << chosen.errors;
    EXPECT_EQ(choice.options.front(), "--centred");
    // The line's options, then the input, then its numbers.
    std::vector<std::string> plain = {"--grey", "-o", "plain.tif"};
    plain.insert(plain.end(), choice.options.begin(), choice.options.end());
    plain.push_back(input);
    plain.insert(plain.end(), choice.numbers.begin(), choice.numbers.end());
    ASSERT_EQ(Run(plain).exit_status, 0);
    EXPECT_EQ(ReadFile(Path("auto.tif")), ReadFile(Path("plain.tif")));
    BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("auto.tif").c_str(), 0));
    EXPECT_TRUE(IsChoiceOf(written.get(), grey, choice));
  }
  // The first page of a book: its line reproduces it from the book alone.
  {
    BitmapHandle second = RandomGreyBitmap(30, 20, 21);
    FIMULTIBITMAP* file =
        FreeImage_OpenMultiBitmap(FIF_TIFF, Path("book.tif").c_str(), TRUE, FALSE, TRUE, 0);
    FreeImage_AppendPage(file, text.get());
    FreeImage_AppendPage(file, second.get());
    FreeImage_CloseMultiBitmap(file, 0);
    CommandResult chosen = Run({"--auto", "--all-pages", "-j", "2", "-o", "auto.tif", "book.tif"});
    ASSERT_EQ(chosen.exit_status, 0) << chosen.output << chosen.errors;
    // Cut at the first line break, because this run prints a line for each page and ChoiceOf would
    // otherwise read the last one.
    PrintedChoice choice = ChoiceOf(chosen.errors.substr(0, chosen.errors.find('\n')));
    // Makes sure that the repeated run includes a despeckling; without one this part would show
    // less than it claims.
    ASSERT_GT(DespeckleAreaOf(choice.options), 0u) << chosen.errors;
    std::vector<std::string> plain = {"--grey", "-o", "plain.tif"};
    plain.insert(plain.end(), choice.options.begin(), choice.options.end());
    plain.push_back("book.tif");
    plain.insert(plain.end(), choice.numbers.begin(), choice.numbers.end());
    ASSERT_EQ(Run(plain).exit_status, 0);
    FIMULTIBITMAP* output =
        FreeImage_OpenMultiBitmap(FIF_TIFF, Path("auto.tif").c_str(), FALSE, TRUE, TRUE, 0);
    ASSERT_NE(output, nullptr);
    FIBITMAP* first = FreeImage_LockPage(output, 0);
    // auto.tif holds two pages and plain.tif one, so the bytes cannot be compared as they are
    // above. Both first pages are checked against the same reference instead.
    BitmapHandle reproduced(FreeImage_Load(FIF_TIFF, Path("plain.tif").c_str(), 0));
    EXPECT_TRUE(IsChoiceOf(first, text.get(), choice));
    EXPECT_TRUE(IsChoiceOf(reproduced.get(), text.get(), choice));
    FreeImage_UnlockPage(output, first, FALSE);
    FreeImage_CloseMultiBitmap(output, 0);
  }
  // Every page gets its own line; each page of the file is what its numbers
  // give for that page alone.
  CommandResult book = Run({"--auto", "--all-pages", "-j", "2", "-o", "auto.tif", "pages.tif"});
  ASSERT_EQ(book.exit_status, 0) << book.output << book.errors;
  std::istringstream lines(book.errors);
  std::vector<std::string> page_lines;
  for (std::string line; std::getline(lines, line);) page_lines.push_back(line);
  ASSERT_EQ(page_lines.size(), 3u) << book.errors;
  FIMULTIBITMAP* input =
      FreeImage_OpenMultiBitmap(FIF_TIFF, Path("pages.tif").c_str(), FALSE, TRUE, TRUE, 0);
  FIMULTIBITMAP* output =
      FreeImage_OpenMultiBitmap(FIF_TIFF, Path("auto.tif").c_str(), FALSE, TRUE, TRUE, 0);
  ASSERT_NE(output, nullptr);
  ASSERT_EQ(FreeImage_GetPageCount(output), 3);
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    // The lines must come in page order although two threads are at work. A position of 0 means
    // that the line begins with this text.
    EXPECT_EQ(page_lines[index].find("dorvik: \"pages.tif\" page " + std::to_string(index + 1)),
              0u);
    PrintedChoice choice = ChoiceOf(page_lines[index]);
    ASSERT_EQ(choice.numbers.size(), 4u);
    FIBITMAP* source = FreeImage_LockPage(input, index);
    // The second page is in colour, made from a grey one with equal channels, so the conversion
    // gives back its grey levels.
    BitmapHandle grey(FreeImage_ConvertToGreyscale(source));
    FIBITMAP* written = FreeImage_LockPage(output, index);
    EXPECT_TRUE(IsChoiceOf(written, grey.get(), choice));
    FreeImage_UnlockPage(output, written, FALSE);
    FreeImage_UnlockPage(input, source, FALSE);
  }
  FreeImage_CloseMultiBitmap(output, 0);
  FreeImage_CloseMultiBitmap(input, 0);
}

// The areas run from none to the largest 32-bit number. That last one exceeds all 6300 pixels of
// the page, so no black component can survive it.
TEST_F(OptionsTest, DespeckleTurnsSmallComponentsWhite) {
  BitmapHandle text = TextLikeBitmap(90, 70, 23);
  Save(text.get(), FIF_PNG, "text.png");
  ASSERT_EQ(Run({"-o", "plain.tif", "text.png", "15", "-0.2", "0", "255"}).exit_status, 0);
  for (uint32_t area : {0u, 1u, 3u, 50u, 4294967295u}) {
    SCOPED_TRACE(area);
    std::string option = "--despeckle=" + std::to_string(area);
    CommandResult result = Run({option, "-o", "out.tif", "text.png", "15", "-0.2", "0", "255"});
    ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;
    EXPECT_EQ(result.output + result.errors, "");
    BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("out.tif").c_str(), 0));
    EXPECT_TRUE(IsBinarizationOf(written.get(), text.get(), 15, -0.2, 0, 255, area));
    if (area == 0) {
      // An area of 0 must act as if the option had not been given, down to the bytes of the file.
      EXPECT_EQ(ReadFile(Path("out.tif")), ReadFile(Path("plain.tif")));
    }
  }
  // With --auto the option stands in for the page's own choice, in its line.
  for (uint32_t area : {0u, 7u}) {
    SCOPED_TRACE(area);
    std::string option = "--despeckle=" + std::to_string(area);
    CommandResult result = Run({"--auto", option, "--output=out.tif", "text.png"});
    ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;
    PrintedChoice choice = ChoiceOf(result.errors);
    // An area of 0 switches the despeckling off and is left out of the printed line; 7 is printed
    // as it was given. Comparing the whole list also fixes the order, --centred first.
    std::vector<std::string> expected = {"--centred"};
    if (area > 0) expected.push_back(option);
    EXPECT_EQ(choice.options, expected);
    BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("out.tif").c_str(), 0));
    EXPECT_TRUE(IsChoiceOf(written.get(), text.get(), choice));
  }
}

// With --auto the numbers are not wanted, so anything but a single argument after the options is a
// usage error: status 2, the usage on standard output, the count on standard error and no file.
TEST_F(OptionsTest, AutoTakesTheInputAlone) {
  const struct {
    std::vector<std::string> arguments;
    std::string errors;
  } cases[] = {
      {{"--auto"},
       "dorvik: 0 arguments after the options, 1 needed (--auto takes the input alone)\n"},
      {{"--auto", "page.png", "131"},
       "dorvik: 2 arguments after the options, 1 needed (--auto takes the input alone)\n"},
      {{"--auto", "page.png", "131", "-1.4", "0", "170"},
       "dorvik: 5 arguments after the options, 1 needed (--auto takes the input alone)\n"},
      {{"--auto", "page.png", "-o", "x.tif"}, "dorvik: options go before the input\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    CommandResult result = Run(c.arguments);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.output, kUsage);
    EXPECT_EQ(result.errors, c.errors);
  }
  // Five arguments after --auto, which names no file, are four too many.
  CommandResult five = Run({"--auto", "page.png", "1", "2", "3"});
  EXPECT_EQ(five.exit_status, 2);
  EXPECT_EQ(five.output, kUsage);
  EXPECT_EQ(five.errors,
            "dorvik: 4 arguments after the options, 1 needed (--auto takes the input alone)\n");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"page.png"}));
}

TEST_F(OptionsTest, AutoTakesOptionsInAnyNumber) {
  // Each call writes a.tif as the numbers it printed give it.
  auto expect_written_as_chosen = [&](const std::vector<std::string>& call) {
    // Uses the second and the fourth word, so each call needs at least four.
    SCOPED_TRACE(call[1] + " " + call[3]);
    CommandResult result = Run(call);
    // A failed assertion leaves the lambda and not the test, so the calls after it still run.
    ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;
    EXPECT_EQ(result.output, "");
    PrintedChoice choice = ChoiceOf(result.errors);
    ASSERT_EQ(choice.numbers.size(), 4u) << result.errors;
    BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("a.tif").c_str(), 0));
    EXPECT_TRUE(IsChoiceOf(written.get(), page_.get(), choice));
    // Each call has to produce its own a.tif; one left over from an earlier call could hide that
    // nothing was written.
    std::remove(Path("a.tif").c_str());
  };
  // Five arguments, the last the input.
  for (const std::vector<std::string>& call : std::vector<std::vector<std::string>>{
           {"--auto", "--strict", "-o", "a.tif", "page.png"},
           {"--auto", "-j1", "-o", "a.tif", "page.png"},
           {"--auto", "-o", "a.tif", "--", "page.png"},
           {"-oa.tif", "--auto", "--threads=2", "--strict", "page.png"}}) {
    expect_written_as_chosen(call);
  }
  // With a file named "--auto" in the way the five are the plain form, and
  // the advice printed after the warnings on the numbers is one that works.
  WriteFile(Path("--auto"), "not a picture");
  const std::string advice =
      "dorvik: \"--auto\" names a file here, so the five arguments were read without options; "
      "to give options, ";
  CommandResult plain = RunFailing({"--auto", "--strict", "-o", "a.tif", "page.png"});
  EXPECT_EQ(plain.output, "File \"--auto\" has an unknown format.\n");
  // Only the end is compared, because --strict, -o and the others were read as numbers and are
  // warned of first.
  EXPECT_TRUE(EndsWith(plain.errors, advice + "put -- before the input\n")) << plain.errors;
  // Following the advice makes six arguments, which is no longer the plain form, so the options
  // are read although the file is still there.
  expect_written_as_chosen({"--auto", "--strict", "-o", "a.tif", "--", "page.png"});
  // Where "--" is already among the five, only renaming the file helps.
  CommandResult ended = RunFailing({"--auto", "-o", "a.tif", "--", "page.png"});
  EXPECT_TRUE(EndsWith(ended.errors, advice + "rename that file\n")) << ended.errors;
}

// Bad numbers do not stop the command. It prints what it made of them and goes on, so each row
// expects status 0, the warnings, and the picture that the values as read give.
TEST_F(OptionsTest, MistypedNumbersAreWarnedOfAndUsedAsRead) {
  // Some values as read: 4294967301 is 4294967296 + 5 and wraps to 5; "0,1" stops at the comma and
  // gives 0; "5px" gives 5. Spaces around a number bring no warning.
  const struct {
    std::vector<std::string> numbers;  // as typed
    int32_t region_size;               // as read
    double sensitivity;
    int32_t lower_bound, upper_bound;
    std::string warnings;
  } cases[] = {
      {{"5", "0.1", "0", "255"}, 5, 0.1, 0, 255, ""},
      {{" 5 ", " 0.1", "0 ", "255"}, 5, 0.1, 0, 255, ""},
      {{"5", "0,1", "0", "255"},
       5,
       0,
       0,
       255,
       "dorvik: sensitivity \"0,1\" read as 0 (the number ends at \",\")\n"},
      {{"5px", "0.1", "abc", "255"},
       5,
       0.1,
       0,
       255,
       "dorvik: region_size \"5px\" read as 5 (the number ends at \"p\")\n"
       "dorvik: lower_bound \"abc\" read as 0 (no number)\n"},
      {{"4294967301", "0.1", "0", "255"},
       5,
       0.1,
       0,
       255,
       "dorvik: region_size \"4294967301\" read as 5 (wrapped around)\n"},
      {{"-0.2", "31", "0", "255"},
       0,
       31,
       0,
       255,
       "dorvik: region_size \"-0.2\" read as 0 (the number ends at \".\")\n"
       "dorvik: region_size 0 is below 1 (the windows are empty: only lower_bound makes a pixel "
       "black)\n"},
      {{"5", "0.1", "200", "100"},
       5,
       0.1,
       200,
       100,
       "dorvik: lower_bound 200 is above upper_bound 100 (the local rule never applies)\n"},
      {{"9000", "0.1", "0", "255"},
       9000,
       0.1,
       0,
       255,
       "dorvik: \"page.png\": region_size 9000 is larger than the picture (37 x 19)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.numbers[0] + " " + c.numbers[1]);
    // The input and the four numbers make exactly five arguments, so a first number such as -0.2
    // is not taken for an option.
    std::vector<std::string> arguments = {"page.png"};
    arguments.insert(arguments.end(), c.numbers.begin(), c.numbers.end());
    CommandResult result = Run(arguments);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, c.warnings);
    BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
    // Compared with the values as read and not as typed, so a warning that names one value while
    // another is used would show up here.
    EXPECT_TRUE(IsBinarizationOf(written.get(), page_.get(), c.region_size, c.sensitivity,
                                 c.lower_bound, c.upper_bound));
  }
}

}  // namespace
