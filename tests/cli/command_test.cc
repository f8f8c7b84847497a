// End to end: the built dorvik binary run in a temporary directory, with its
// exit status, its exact standard output and the "filtered.tif" it leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cli/worker/supervisor.h"
#include "support/command_fixture.h"
#include "support/reference.h"
#include "support/run_command.h"
#include "support/test_bitmaps.h"

namespace {

TEST_F(CommandTest, WrongArgumentCountPrintsUsageAndExits2) {
  // Standard output is the usage alone; standard error says what was wrong.
  const struct {
    std::vector<std::string> arguments;
    std::string errors;
  } counts[] = {
      {{}, ""},
      {{"a", "1", "2", "3"}, "dorvik: 4 arguments after the options, 5 needed\n"},
      {{"a", "1", "2", "3", "4", "5"}, "dorvik: 6 arguments after the options, 5 needed\n"},
      {{"-j", "2", "a", "1", "2", "3"}, "dorvik: 4 arguments after the options, 5 needed\n"},
      {{"a", "1", "2", "3", "4", "-o", "x.tif"}, "dorvik: options go before the input\n"},
      {{"a", "1", "2", "3", "4", "--all-pages"}, "dorvik: options go before the input\n"},
  };
  for (const auto& count : counts) {
    CommandResult result = Run(count.arguments);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.output, kUsage);
    EXPECT_EQ(result.errors, count.errors);
  }
  EXPECT_TRUE(Listing().empty());
}

TEST_F(CommandTest, HelpPrintsUsageAndOptionsAndExits0) {
  for (const char* option : {"-h", "--help"}) {
    CommandResult result = Run({option});
    EXPECT_EQ(result.exit_status, 0);
    ASSERT_EQ(result.output.compare(0, sizeof(kUsage) - 1, kUsage), 0) << result.output;
    for (const char* name : {"--output", "--threads", "--all-pages", "--time-limit",
                             "--memory-limit", "--version", "man dorvik"}) {
      EXPECT_NE(result.output.find(name), std::string::npos) << name;
    }
  }
  EXPECT_TRUE(Listing().empty());
}

TEST_F(CommandTest, WritesTheBinarizedPictureAsOneBitTiff) {
  BitmapHandle source = RandomGreyBitmap(45, 23, 1);
  FreeImage_SetDotsPerMeterX(source.get(), 23622);
  FreeImage_SetDotsPerMeterY(source.get(), 11811);
  Save(source.get(), FIF_PNG, "page.png");
  WriteFile(Path("filtered.tif"), kOldOutput);  // replaced without a question
  CommandResult result = Run({"page.png", "7", "-0.2", "20", "230"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.output, "");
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

// A page large enough, on threads enough, to be coded while it arrives, its
// arrivals reported on a thread of their own: paper above the upper bound,
// blocks of ink below the lower one, and bands of grey between, which the
// window decides.
TEST_F(CommandTest, ALargePageOnManyThreadsIsTheDefinitionsPicture) {
  const uint32_t width = 4100, height = 4100;
  std::vector<uint8_t> values(size_t{width} * height, 245);
  std::mt19937 random(3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t& value = values[size_t{y} * width + x];
      if (y % 700 < 60) value = static_cast<uint8_t>(30 + (x * 7 + y * 3 + random() % 40) % 190);
      if (x % 90 < 12 && y % 130 < 40) value = 10;
    }
  }
  BitmapHandle source = MakeGreyBitmap(width, height, values);
  FreeImage_SetDotsPerMeterX(source.get(), 23622);
  FreeImage_SetDotsPerMeterY(source.get(), 23622);
  Save(source.get(), FIF_PNG, "large.png");
  CommandResult result = Run({"-j", "8", "large.png", "3", "-0.2", "20", "230"});
  ASSERT_EQ(result.exit_status, 0) << result.errors;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
  EXPECT_TRUE(
      IsPicture(written.get(), source.get(), ReferenceBinarize(source.get(), 3, -0.2, 20, 230)));
}

TEST_F(CommandTest, ContentDecidesTheFormatOverTheName) {
  BitmapHandle source = RandomGreyBitmap(9, 9, 2);
  Save(source.get(), FIF_PNG, "really-a-png.jpg");
  CommandResult result = Run({"really-a-png.jpg", "3", "0", "0", "255"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "");
  BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
  std::vector<bool> white = ReferenceBinarize(source.get(), 3, 0, 0, 255);
  EXPECT_TRUE(IsPicture(written.get(), source.get(), white));
  for (uint32_t i = 0; i < 81; ++i)
    ASSERT_EQ(OutputBitIsWhite(written.get(), i % 9, i / 9), white[i]);
}

TEST_F(CommandTest, NumericArgumentsAreConvertedLeniently) {
  // region_size "abc" is 0, an empty window: every pixel between the bounds
  // is white; "300x" is a lower bound of 300, above every pixel: all black.
  BitmapHandle source = RandomGreyBitmap(10, 4, 3);
  Save(source.get(), FIF_BMP, "page.bmp");
  for (const auto& [region, lower, white] :
       {std::make_tuple("abc", "0", true), std::make_tuple("5", "300x", false)}) {
    CommandResult result = Run({"page.bmp", region, "0,5", lower, "255"});
    ASSERT_EQ(result.exit_status, 0);
    BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
    EXPECT_TRUE(IsPicture(written.get(), source.get(), std::vector<bool>(40, white)));
    for (uint32_t i = 0; i < 40; ++i) {
      ASSERT_EQ(OutputBitIsWhite(written.get(), i % 10, i / 10), white) << region << " " << lower;
    }
  }
}

TEST_F(CommandTest, PalettisedColourIsThresholdedOnItsIndices) {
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
  BitmapHandle index_values = MakeGreyBitmap(4, 1, indices);
  EXPECT_TRUE(
      IsPicture(written.get(), source.get(), ReferenceBinarize(index_values.get(), 1, 0, 0, 255)));
  // Region 1: each pixel against its left neighbour's index.
  EXPECT_TRUE(OutputBitIsWhite(written.get(), 0, 0));
  EXPECT_TRUE(OutputBitIsWhite(written.get(), 2, 0));  // 200 against 0
  EXPECT_TRUE(OutputBitIsWhite(written.get(), 3, 0));  // 200 against 200
}

TEST_F(CommandTest, LoadFailuresPrintTheirLineAndTheirReason) {
  WriteFile(Path("notes.txt"), "not a picture at all\n");
  WriteFile(Path("notes.png"), "not a picture either\n");
  WriteFile(Path("fax.g3"), "no fax either\n");
  BitmapHandle source = RandomGreyBitmap(30, 30, 4);
  Save(source.get(), FIF_PNG, "page.png");
  std::string whole = ReadFile(Path("page.png"));
  WriteFile(Path("cut.png"), whole.substr(0, whole.size() / 2));
  mkdir(Path("folder.png").c_str(), 0700);
  // The default address space: 3 GiB and 256 bytes for each byte of the file.
  std::string damaged = kSanitized ? "damaged, or too large to decode"
                                   : "damaged, or larger than the memory limit of " +
                                         std::to_string(3072 + (whole.size() / 2 * 256 >> 20)) +
                                         " MiB (--memory-limit)";
  const struct {
    const char* input;
    std::string output;
    std::string errors;
  } rows[] = {
      {"missing.png",
       "\n*** PNG Format\nFreeImage_Load: failed to open file missing.png ***\n"
       "File \"missing.png\" not found.\n",
       "dorvik: \"missing.png\": no such file\n"},
      {"missing", "File \"missing\" has an unknown format.\n",
       "dorvik: \"missing\": no such file\n"},
      {"notes.txt", "File \"notes.txt\" has an unknown format.\n", ""},
      {"notes.png", "File \"notes.png\" not found.\n",
       "dorvik: \"notes.png\": not a picture FreeImage can read\n"},
      {"folder.png", "File \"folder.png\" not found.\n",
       "dorvik: \"folder.png\": is a directory\n"},
      {"fax.g3", "File \"fax.g3\" is in a format that cannot be read.\n", ""},
      // The library's own diagnostic comes first, from inside the load.
      {"cut.png",
       "\n*** PNG Format\nRead error: invalid or corrupted PNG file ***\n"
       "File \"cut.png\" not found.\n",
       "dorvik: \"cut.png\": " + damaged + "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    ExpectFailure({row.input, "3", "0", "0", "255"}, row.output, row.errors);
  }
  if (geteuid() != 0) {
    // Root reads any file whatever its permissions.
    chmod(Path("page.png").c_str(), 0);
    ExpectFailure({"page.png", "3", "0", "0", "255"},
                  "\n*** PNG Format\nFreeImage_Load: failed to open file page.png ***\n"
                  "File \"page.png\" not found.\n",
                  "dorvik: \"page.png\": permission denied\n");
  }
}

TEST_F(CommandTest, OnlyEightBitStandardBitmapsAreAccepted) {
  BitmapHandle grey = RandomGreyBitmap(8, 8, 5);
  BitmapHandle colour(FreeImage_ConvertTo24Bits(grey.get()));
  BitmapHandle one_bit(FreeImage_Threshold(grey.get(), 128));
  BitmapHandle sixteen_bit(FreeImage_ConvertToType(grey.get(), FIT_UINT16));
  BitmapHandle real(FreeImage_ConvertToType(grey.get(), FIT_FLOAT));
  Save(colour.get(), FIF_PNG, "colour.png");
  Save(one_bit.get(), FIF_PNG, "one-bit.png");
  Save(sixteen_bit.get(), FIF_PNG, "sixteen-bit.png");
  Save(real.get(), FIF_TIFF, "real.tif");
  const struct {
    const char* name;
    std::string reason;
  } pictures[] = {
      {"colour.png", "is 24-bit RGB, not 8-bit; --grey turns it into grey"},
      {"one-bit.png", "is 1-bit, not 8-bit; --grey turns it into grey"},
      {"sixteen-bit.png", "is 16-bit grey, not 8-bit; --grey turns it into grey"},
      {"real.tif", "is floating point, which has no fixed scale to turn into grey"},
  };
  for (const auto& picture : pictures) {
    SCOPED_TRACE(picture.name);
    ExpectFailure({picture.name, "3", "0", "0", "255"}, "Unsupported color mode.\n",
                  std::string("dorvik: \"") + picture.name + "\" " + picture.reason + "\n");
  }
  ExpectFailure({"--grey", "real.tif", "3", "0", "0", "255"}, "Unsupported color mode.\n",
                "dorvik: \"real.tif\" is floating point, which has no fixed scale to turn into "
                "grey\n");
}

TEST_F(CommandTest, GreyReadsATiffsAlphaAndColourMapAsPilDoes) {
  // The worker reads the tags FreeImage misreads with libtiff inside its
  // sandbox; the expected grey values are PIL's
  // (tests/data/grey/make_pictures.py).
  const std::string folder = std::string(DORVIK_TEST_DATA) + "/grey/";
  const struct {
    const char* file;
    const char* expected;
  } kFiles[] = {{"premultiplied.tif", "premultiplied"},
                {"transparent.tif", "transparent"},
                {"palette.tif", "palette.tif"}};
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.file);
    WriteFile(Path("page.tif"), ReadFile(folder + f.file));
    BitmapHandle expected(
        FreeImage_Load(FIF_PGMRAW, (folder + f.expected + ".expected.pgm").c_str(), 0));
    ASSERT_TRUE(expected);
    FreeImage_SetDotsPerMeterX(expected.get(), 11811);
    FreeImage_SetDotsPerMeterY(expected.get(), 5906);
    CommandResult result = Run({"--grey", "page.tif", "3", "0.1", "0", "254"});
    ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;
    EXPECT_EQ(result.output, "");
    BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
    EXPECT_TRUE(IsPicture(written.get(), expected.get(),
                          ReferenceBinarize(expected.get(), 3, 0.1, 0, 254)));
  }
}

TEST_F(CommandTest, GreyTurnsEveryPictureIntoGreyFirst) {
  // 24-bit RGB in FreeImage's order, with the grey of each pixel computed
  // here by the luma rule: (19595 R + 38470 G + 7471 B + 32768) >> 16.
  const uint32_t width = 37, height = 23;
  BitmapHandle colour(FreeImage_Allocate(width, height, 24));
  BitmapHandle expected(FreeImage_Allocate(width, height, 8));
  RGBQUAD* ramp = FreeImage_GetPalette(expected.get());
  for (int i = 0; i < 256; ++i) {
    ramp[i].rgbRed = ramp[i].rgbGreen = ramp[i].rgbBlue = static_cast<BYTE>(i);
  }
  uint32_t state = 7;
  for (uint32_t y = 0; y < height; ++y) {
    BYTE* rgb = FreeImage_GetScanLine(colour.get(), static_cast<int>(y));
    BYTE* luma = FreeImage_GetScanLine(expected.get(), static_cast<int>(y));
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t channel[3];
      for (uint32_t& value : channel) {
        state = state * 1103515245u + 12345u;
        value = (state >> 16) & 255;
      }
      rgb[3 * x + FI_RGBA_RED] = static_cast<BYTE>(channel[0]);
      rgb[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(channel[1]);
      rgb[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>(channel[2]);
      luma[x] = static_cast<BYTE>(
          (19595 * channel[0] + 38470 * channel[1] + 7471 * channel[2] + 32768) >> 16);
    }
  }
  FreeImage_SetDotsPerMeterX(colour.get(), 11811);
  FreeImage_SetDotsPerMeterY(colour.get(), 5906);
  FreeImage_SetDotsPerMeterX(expected.get(), 11811);
  FreeImage_SetDotsPerMeterY(expected.get(), 5906);
  Save(colour.get(), FIF_PNG, "colour.png");
  for (const char* spelling : {"--grey", "--gray"}) {
    SCOPED_TRACE(spelling);
    CommandResult result = Run({spelling, "colour.png", "5", "-0.2", "10", "240"});
    ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;
    EXPECT_EQ(result.errors, "");
    BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
    EXPECT_TRUE(IsPicture(written.get(), expected.get(),
                          ReferenceBinarize(expected.get(), 5, -0.2, 10, 240)));
  }
  // An 8-bit grey page is what it was: the same file as the plain form's.
  BitmapHandle grey = RandomGreyBitmap(41, 29, 8);
  Save(grey.get(), FIF_PNG, "grey.png");
  ASSERT_EQ(Run({"grey.png", "7", "-0.2", "10", "240"}).exit_status, 0);
  BitmapHandle plain_written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
  EXPECT_TRUE(
      IsPicture(plain_written.get(), grey.get(), ReferenceBinarize(grey.get(), 7, -0.2, 10, 240)));
  std::string plain = ReadFile(Path("filtered.tif"));
  ASSERT_EQ(Run({"--grey", "grey.png", "7", "-0.2", "10", "240"}).exit_status, 0);
  EXPECT_EQ(ReadFile(Path("filtered.tif")), plain);
}

TEST_F(CommandTest, OrientTurnsAJpegAsItsExifSays) {
  // The fixture is 13 x 7 at 300 x 150 dpi, its orientation tag (big-endian,
  // SHORT, count 1) set here to 6: to be turned a quarter clockwise.
  std::string file = ReadFile(std::string(DORVIK_TEST_DATA) + "/exif/grey.jpg");
  const std::string entry("\x01\x12\x00\x03\x00\x00\x00\x01\x00", 9);
  size_t tag = file.find(entry);
  ASSERT_NE(tag, std::string::npos);
  file[tag + entry.size()] = 6;
  WriteFile(Path("turned.jpg"), file);
  // The reference: FreeImage's own turn of the pixels, the resolutions swapped.
  BitmapHandle expected(FreeImage_Load(FIF_JPEG, Path("turned.jpg").c_str(), JPEG_EXIFROTATE));
  ASSERT_TRUE(expected);
  ASSERT_EQ(FreeImage_GetWidth(expected.get()), 7u);
  FreeImage_SetDotsPerMeterX(expected.get(), 5906);
  FreeImage_SetDotsPerMeterY(expected.get(), 11811);
  ASSERT_EQ(Run({"--orient", "turned.jpg", "3", "0.1", "0", "255"}).exit_status, 0);
  BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
  EXPECT_TRUE(
      IsPicture(written.get(), expected.get(), ReferenceBinarize(expected.get(), 3, 0.1, 0, 255)));
  // Without the option the picture is as stored.
  ASSERT_EQ(Run({"turned.jpg", "3", "0.1", "0", "255"}).exit_status, 0);
  BitmapHandle stored(FreeImage_Load(FIF_JPEG, Path("turned.jpg").c_str(), 0));
  ASSERT_EQ(FreeImage_GetWidth(stored.get()), 13u);
  written.reset(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
  EXPECT_TRUE(
      IsPicture(written.get(), stored.get(), ReferenceBinarize(stored.get(), 3, 0.1, 0, 255)));
}

TEST_F(CommandTest, APaletteThatIsNotTheGreyRampIsWarnedOf) {
  // Index 0 the lightest grey: the plain form thresholds the indices, as it
  // always did, and says so; --grey thresholds the greys.
  const uint32_t width = 20, height = 10;
  BitmapHandle indexed(FreeImage_Allocate(width, height, 8));
  BitmapHandle greys(FreeImage_Allocate(width, height, 8));
  RGBQUAD* palette = FreeImage_GetPalette(indexed.get());
  RGBQUAD* ramp = FreeImage_GetPalette(greys.get());
  for (int i = 0; i < 256; ++i) {
    palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(255 - i);
    ramp[i].rgbRed = ramp[i].rgbGreen = ramp[i].rgbBlue = static_cast<BYTE>(i);
  }
  for (uint32_t y = 0; y < height; ++y) {
    BYTE* index = FreeImage_GetScanLine(indexed.get(), static_cast<int>(y));
    BYTE* grey = FreeImage_GetScanLine(greys.get(), static_cast<int>(y));
    for (uint32_t x = 0; x < width; ++x) {
      index[x] = static_cast<BYTE>((x * 37 + y * 11) % 256);
      grey[x] = static_cast<BYTE>(255 - index[x]);
    }
  }
  Save(indexed.get(), FIF_BMP, "indexed.bmp");
  CommandResult plain = Run({"indexed.bmp", "3", "0.2", "0", "255"});
  ASSERT_EQ(plain.exit_status, 0);
  EXPECT_EQ(plain.errors,
            "dorvik: \"indexed.bmp\" has a palette that is not the grey ramp: its indices are "
            "thresholded, not its colours (--grey uses the colours)\n");
  BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
  EXPECT_TRUE(
      IsPicture(written.get(), indexed.get(), ReferenceBinarize(indexed.get(), 3, 0.2, 0, 255)));
  CommandResult converted = Run({"--grey", "indexed.bmp", "3", "0.2", "0", "255"});
  ASSERT_EQ(converted.exit_status, 0);
  EXPECT_EQ(converted.errors, "");
  written.reset(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
  EXPECT_TRUE(
      IsPicture(written.get(), greys.get(), ReferenceBinarize(greys.get(), 3, 0.2, 0, 255)));
}

TEST_F(CommandTest, DamagedFilesThatCrashOrHangTheDecoderAreContained) {
  const struct {
    const char* name;
    double seconds;
    // The start of the reason (SIGSEGV, or SIGABRT from the sanitizers); null
    // where the machine's load decides which limit comes first.
    const char* reason;
  } files[] = {
      {"truncated-rle.psd", 10, "the decoder crashed (SIG"},
      // An EXIF directory that claims 65,535 entries kills the JPEG reader.
      {"exif-65535-entries.jpg", 10, "the decoder crashed (SIG"},
      // The reader never returns: 20 s of CPU, at most 40 s of wall time.
      {"truncated.xbm", 45, nullptr},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    WriteFile(Path(file.name), ReadFile(std::string(DORVIK_TEST_DATA) + "/damaged/" + file.name));
    CommandResult result = RunFailing({file.name, "3", "0", "0", "255"}, {});
    EXPECT_TRUE(EndsWith(result.output, std::string("File \"") + file.name + "\" not found.\n"))
        << result.output;
    if (file.reason != nullptr) {
      EXPECT_NE(result.errors.find(std::string("dorvik: \"") + file.name + "\": " + file.reason),
                std::string::npos)
          << result.errors;
    }
    EXPECT_LT(result.seconds, file.seconds);
  }
}

TEST_F(CommandTest, AnInterruptedRunLeavesNothingBehind) {
  // Stopped while its worker is stuck in a decoder: the worker is killed, the
  // temporary file removed, and the command ends by the signal it was sent.
  WriteFile(Path("truncated.xbm"),
            ReadFile(std::string(DORVIK_TEST_DATA) + "/damaged/truncated.xbm"));
  WriteFile(Path("filtered.tif"), kOldOutput);
  CommandLimits limits;
  limits.stop_signal = SIGTERM;
  limits.stop_after_seconds = 1;
  CommandResult result = Run({"truncated.xbm", "3", "0", "0", "255"}, limits);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_LT(result.seconds, 10);
  EXPECT_EQ(ReadFile(Path("filtered.tif")), kOldOutput);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"filtered.tif", "truncated.xbm"}));
  // No worker is left: within a second no process works in the directory
  // any more (the worker dies with the command, but not in the same instant).
  int left = CountProcessesWorkingIn(directory_);
  for (int wait = 0; wait < 100 && left > 0; ++wait) {
    usleep(10000);
    left = CountProcessesWorkingIn(directory_);
  }
  EXPECT_EQ(left, 0);
}

TEST_F(CommandTest, ADecoderThatOverrunsItsBufferCannotHarmTheFiles) {
  // The TGA reader writes past a heap block and then returns a picture; in the
  // worker that can neither crash the command nor touch any file but the
  // worker's own output.
  WriteFile(Path("corrupt-rle.tga"),
            ReadFile(std::string(DORVIK_TEST_DATA) + "/damaged/corrupt-rle.tga"));
  WriteFile(Path("filtered.tif"), kOldOutput);
  CommandResult result = Run({"corrupt-rle.tga", "3", "0", "0", "255"});
  EXPECT_EQ(result.signal, 0);
  ASSERT_TRUE(result.exit_status == 0 || result.exit_status == 1) << result.exit_status;
  if (result.exit_status == 1) {
    EXPECT_EQ(ReadFile(Path("filtered.tif")), kOldOutput);
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"corrupt-rle.tga", "filtered.tif"}));
}

TEST_F(CommandTest, HostileFilesEndWithTheDriversLine) {
  BitmapHandle source = RandomGreyBitmap(64, 48, 8);
  struct Case {
    std::string name;
    std::string contents;
  };
  std::vector<Case> cases = {{"empty.png", ""}, {"empty", ""}};
  for (FREE_IMAGE_FORMAT format : {FIF_PNG, FIF_TIFF, FIF_BMP}) {
    std::string whole = "whole." + std::string(FreeImage_GetFormatFromFIF(format));
    Save(source.get(), format, whole);
    std::string bytes = ReadFile(Path(whole));
    std::remove(Path(whole).c_str());
    for (int percent : {1, 8, 25, 50, 75}) {
      std::string extension = FreeImage_GetFIFExtensionList(format);
      extension = extension.substr(0, extension.find(','));
      cases.push_back({"cut-" + std::to_string(percent) + "." + extension,
                       bytes.substr(0, bytes.size() * percent / 100)});
    }
  }
  // Headers that claim 100000 x 100000 pixels over a few bytes of data. Under
  // the sanitizers the load has no address-space limit, and the readers then
  // spend many seconds clearing 10 GB: only the time limits apply there.
  std::string bmp_header = std::string("BM") + std::string(8, '\0') +
                           std::string(
                               "\x36\x04\0\0\x28\0\0\0\xa0\x86\x01\0\xa0\x86\x01\0"
                               "\x01\0\x08\0",
                               20) +
                           std::string(24, '\0') + std::string(1024 + 64, '\x10');
  if (!kSanitized) {
    cases.push_back({"huge.bmp", bmp_header});
    cases.push_back({"huge.png", ReadFile(std::string(DORVIK_TEST_DATA) + "/huge-header.png")});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(c.name), c.contents);
    CommandResult result = RunFailing({c.name, "15", "-0.2", "0", "255"});
    bool ends_with_a_line =
        EndsWith(result.output, "File \"" + c.name + "\" not found.\n") ||
        EndsWith(result.output, "File \"" + c.name + "\" has an unknown format.\n");
    EXPECT_TRUE(ends_with_a_line) << result.output;
    EXPECT_LT(result.seconds, 10);
    std::remove(Path(c.name).c_str());
  }
  // A directory, and names with blanks, quotes and bytes that are not UTF-8.
  mkdir(Path("folder.tif").c_str(), 0700);
  for (const std::string name : {"folder.tif", "a \"quoted\" name \xff\xfe.png"}) {
    CommandResult result = RunFailing({name, "3", "0", "0", "255"});
    EXPECT_TRUE(EndsWith(result.output, "File \"" + name + "\" not found.\n")) << result.output;
  }
}

TEST_F(CommandTest, ATruncatedJpegIsDecodedAsFarAsItGoes) {
  // The JPEG reader fills in what is missing and says so; the command takes
  // the picture it is given, as it takes every picture the library returns.
  BitmapHandle source = RandomGreyBitmap(64, 48, 9);
  Save(source.get(), FIF_JPEG, "whole.jpg");
  std::string bytes = ReadFile(Path("whole.jpg"));
  WriteFile(Path("cut.jpg"), bytes.substr(0, bytes.size() / 2));
  CommandResult result = Run({"cut.jpg", "3", "0", "0", "255"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "\n*** JPEG Format\nPremature end of JPEG file ***\n");
  // The reference is the cut file as the library decodes it here.
  BitmapHandle decoded(FreeImage_Load(FIF_JPEG, Path("cut.jpg").c_str(), 0));
  ASSERT_TRUE(decoded);
  BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
  EXPECT_TRUE(
      IsPicture(written.get(), decoded.get(), ReferenceBinarize(decoded.get(), 3, 0, 0, 255)));
}

TEST_F(CommandTest, EveryFormatDecodesInTheWorkerAsInProcess) {
  // Each format the library can write, decoded by the sandboxed worker, must
  // give what decoding it here, unsandboxed, gives: the same picture
  // binarized, or the same refusal.
  BitmapHandle grey = RandomGreyBitmap(24, 16, 10);
  BitmapHandle colour(FreeImage_ConvertTo24Bits(grey.get()));
  int checked = 0;
  for (int index = 0; index < FreeImage_GetFIFCount(); ++index) {
    FREE_IMAGE_FORMAT format = static_cast<FREE_IMAGE_FORMAT>(index);
    if (!FreeImage_FIFSupportsWriting(format) || !FreeImage_FIFSupportsReading(format)) continue;
    if (format == FIF_HDR || format == FIF_EXR || format == FIF_PFM) continue;  // float only
    if (format == FIF_JXR) continue;  // its encoder copies overlapping memory here
    FIBITMAP* picture = FreeImage_FIFSupportsExportBPP(format, 8) ? grey.get() : colour.get();
    std::string name = std::string("picture.") + FreeImage_GetFormatFromFIF(format);
    if (!FreeImage_Save(format, picture, Path(name).c_str(), 0)) continue;
    SCOPED_TRACE(name);
    BitmapHandle here(FreeImage_Load(format, Path(name).c_str(), 0));
    CommandResult result = Run({name, "5", "0.1", "0", "255"});
    EXPECT_EQ(result.signal, 0);
    if (!here) {
      EXPECT_EQ(result.exit_status, 1);
    } else if (FreeImage_GetImageType(here.get()) != FIT_BITMAP ||
               FreeImage_GetBPP(here.get()) != 8) {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_TRUE(EndsWith(result.output, "Unsupported color mode.\n")) << result.output;
    } else {
      ASSERT_EQ(result.exit_status, 0) << result.output;
      BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
      ASSERT_TRUE(written);
      std::vector<bool> white = ReferenceBinarize(here.get(), 5, 0.1, 0, 255);
      EXPECT_TRUE(IsPicture(written.get(), here.get(), white));
      uint32_t width = FreeImage_GetWidth(here.get());
      for (uint32_t i = 0; i < white.size(); ++i) {
        ASSERT_EQ(OutputBitIsWhite(written.get(), i % width, i / width), white[i]) << i;
      }
    }
    ++checked;
  }
  EXPECT_GE(checked, 10);
}

TEST_F(CommandTest, OutOfMemoryPrintsItsLine) {
#if defined(DORVIK_SANITIZED)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  // One scanline of 32 million pixels: 32 MB of source, 4 MB of output, but far
  // more scratch for the window sums than the address-space limit leaves.
  BitmapHandle wide(FreeImage_Allocate(32000000, 1, 8));
  Save(wide.get(), FIF_PGMRAW, "wide.pgm");
  ExpectFailure({"wide.pgm", "3", "0", "0", "255"}, "Not enough memory.\n", "",
                CommandLimits{160L << 20, 0});
}

TEST_F(CommandTest, TightAddressSpaceLimitsNeverCrash) {
#if defined(DORVIK_SANITIZED)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limits allow";
#endif
  // From too little to load the page, through too little for the window sums
  // on every CPU, to enough: each run ends with the picture or with one of
  // the command's lines, and a failed one leaves the old file as it was.
  BitmapHandle page = RandomGreyBitmap(3000, 2000, 11);
  Save(page.get(), FIF_PNG, "page.png");
  std::vector<bool> white = ReferenceBinarize(page.get(), 31, -0.2, 0, 255);
  for (long megabytes : {24L, 32L, 48L, 64L, 96L, 128L, 256L}) {
    SCOPED_TRACE(megabytes);
    WriteFile(Path("filtered.tif"), kOldOutput);
    CommandResult result = Run({"page.png", "31", "-0.2", "0", "255"}, {megabytes << 20, 0});
    EXPECT_EQ(result.signal, 0);
    ASSERT_TRUE(result.exit_status == 0 || result.exit_status == 1) << result.exit_status;
    if (result.exit_status == 1) {
      EXPECT_TRUE(EndsWith(result.output, "File \"page.png\" not found.\n") ||
                  result.output == "Not enough memory.\n")
          << result.output;
      EXPECT_EQ(ReadFile(Path("filtered.tif")), kOldOutput);
    } else {
      BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
      EXPECT_TRUE(IsPicture(written.get(), page.get(), white));
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"filtered.tif", "page.png"}));
  }
}

TEST_F(CommandTest, FailedSaveKeepsTheOldFile) {
  BitmapHandle source = RandomGreyBitmap(200, 200, 6);
  Save(source.get(), FIF_BMP, "page.bmp");
  // The disk fills up: writes beyond 1000 bytes fail, or, where the signal
  // for it is not ignored, the worker is killed by it.
  ExpectFailure({"page.bmp", "3", "0.5", "0", "255"}, "Could not write \"filtered.tif\".\n",
                "dorvik: \"filtered.tif\": File too large\n", CommandLimits{0, 1000, true});
  ExpectFailure({"page.bmp", "3", "0.5", "0", "255"}, "Could not write \"filtered.tif\".\n",
                "dorvik: \"filtered.tif\": File too large\n", CommandLimits{0, 1000, false});
  // "filtered.tif" cannot be replaced: it is a directory.
  std::remove(Path("filtered.tif").c_str());
  mkdir(Path("filtered.tif").c_str(), 0700);
  CommandResult result = Run({"page.bmp", "3", "0.5", "0", "255"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, "Could not write \"filtered.tif\".\n");
  EXPECT_EQ(result.errors, "dorvik: \"filtered.tif\": Is a directory\n");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"filtered.tif", "page.bmp"}));
  // The folder of the output does not exist.
  result = Run({"-o", "no/such/out.tif", "page.bmp", "3", "0.5", "0", "255"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.output, "Could not write \"no/such/out.tif\".\n");
  EXPECT_EQ(result.errors, "dorvik: \"no/such/out.tif\": No such file or directory\n");
}

}  // namespace
