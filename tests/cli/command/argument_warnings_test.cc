// The warnings about arguments, as tables of what was typed and the lines
// written for it.
#include "cli/command/argument_warnings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// What `write` writes to a stream, read back from memory.
template <typename Write>
std::string Written(Write write) {
  // open_memstream stores the buffer's address and length in these two variables only when the
  // stream is flushed or closed, so neither may be read before the fclose below.
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  // A fatal ASSERT returns without a value and cannot be used in a function that returns a string,
  // so the failure is recorded here and the next line leaves by hand.
  EXPECT_NE(stream, nullptr);
  if (stream == nullptr) return "";
  write(stream);
  std::fclose(stream);
  // The length is passed along, so the copy does not depend on a terminating zero. When nothing
  // was written the size is 0 and the result is "", which is what the silent rows of the tables
  // expect.
  std::string text(buffer, size);
  // The buffer outlives the stream and belongs to the caller, so it is released here, after the
  // copy.
  std::free(buffer);
  return text;
}

// The integer rows wrap modulo 2^32: 4294967327 is 2^32 + 31 and reads as 31, -2147483649 + 2^32
// gives 2147483647, and -4294967096 + 2^32 gives 200. A text with two defects gets two lines, the
// one about the value before the one about where the number ends, as "4294967327px" and "1e400x"
// show.
TEST(WarnAboutArgumentTexts, WarnsOfTextThatIsNotTheNumberRead) {
  // The enumerators double as indexes into the texts array in the loop below, so their order has
  // to match the order in which WarnAboutArgumentTexts takes its texts.
  enum Argument { kRegionSize, kSensitivity, kLowerBound, kUpperBound };
  const struct {
    Argument argument;
    const char* text;
    // The exact bytes expected on the stream, "" for silence. A control byte is expected as a
    // written-out escape, hence the doubled backslash in "\\x01", while the degree sign comes
    // through as its own two bytes. The literal after "\x92" is split because a hexadecimal escape
    // would otherwise swallow the digit that follows it.
    const char* warnings;
  } cases[] = {
      {kRegionSize, "31", ""},
      {kRegionSize, " \t31 \n", ""},  // blanks around a number are fine
      {kRegionSize, "+31", ""},
      {kRegionSize, "00000000000000000031", ""},
      {kRegionSize, "31px", "dorvik: region_size \"31px\" read as 31 (the number ends at \"p\")\n"},
      {kRegionSize, "1.9", "dorvik: region_size \"1.9\" read as 1 (the number ends at \".\")\n"},
      {kRegionSize, "0x1F", "dorvik: region_size \"0x1F\" read as 0 (the number ends at \"x\")\n"},
      {kRegionSize, "3 4", "dorvik: region_size \"3 4\" read as 3 (the number ends at \" \")\n"},
      {kRegionSize, "", "dorvik: region_size \"\" read as 0 (no number)\n"},
      {kRegionSize, "  ", "dorvik: region_size \"  \" read as 0 (no number)\n"},
      {kRegionSize, "-", "dorvik: region_size \"-\" read as 0 (no number)\n"},
      {kRegionSize, "- 3", "dorvik: region_size \"- 3\" read as 0 (no number)\n"},
      {kRegionSize, "4294967327",
       "dorvik: region_size \"4294967327\" read as 31 (wrapped around)\n"},
      {kRegionSize, "2147483647", ""},
      {kRegionSize, "2147483648",
       "dorvik: region_size \"2147483648\" read as -2147483648 (wrapped around)\n"},
      {kRegionSize, "-2147483648", ""},
      {kRegionSize, "-2147483649",
       "dorvik: region_size \"-2147483649\" read as 2147483647 (wrapped around)\n"},
      {kRegionSize, "99999999999999999999",
       "dorvik: region_size \"99999999999999999999\" read as 1661992959 (wrapped around)\n"},
      {kRegionSize, "4294967327px",
       "dorvik: region_size \"4294967327px\" read as 31 (wrapped around)\n"
       "dorvik: region_size \"4294967327px\" read as 31 (the number ends at \"p\")\n"},
      {kSensitivity, "-0.2", ""},
      {kSensitivity, ".5 ", ""},
      {kSensitivity, "-1.25e2", ""},
      {kSensitivity, "4.9406564584124654e-324", ""},  // a subnormal is still the number typed
      {kSensitivity, "0e400", ""},
      {kSensitivity, "-0,2",
       "dorvik: sensitivity \"-0,2\" read as -0 (the number ends at \",\")\n"},
      {kSensitivity, "2e", "dorvik: sensitivity \"2e\" read as 2 (the number ends at \"e\")\n"},
      {kSensitivity, "1.2.3",
       "dorvik: sensitivity \"1.2.3\" read as 1.2 (the number ends at \".\")\n"},
      {kSensitivity, "0.2\xc2\xb0",  // a degree sign, shown whole
       "dorvik: sensitivity \"0.2\xc2\xb0\" read as 0.2 (the number ends at \"\xc2\xb0\")\n"},
      {kSensitivity, "-0.2\x01x",
       "dorvik: sensitivity \"-0.2\\x01x\" read as -0.2 (the number ends at \"\\x01\")\n"},
      {kSensitivity, "1e400", "dorvik: sensitivity \"1e400\" read as inf (out of range)\n"},
      {kSensitivity, "-1e400", "dorvik: sensitivity \"-1e400\" read as -inf (out of range)\n"},
      {kSensitivity, "1e-400", "dorvik: sensitivity \"1e-400\" read as 0 (out of range)\n"},
      {kSensitivity, "1e400x",
       "dorvik: sensitivity \"1e400x\" read as inf (out of range)\n"
       "dorvik: sensitivity \"1e400x\" read as inf (the number ends at \"x\")\n"},
      {kSensitivity, "", "dorvik: sensitivity \"\" read as 0 (no number)\n"},
      {kSensitivity, ".", "dorvik: sensitivity \".\" read as 0 (no number)\n"},
      {kSensitivity, "inf", "dorvik: sensitivity \"inf\" read as 0 (no number)\n"},
      {kSensitivity,
       "\xe2\x88\x92"
       "0.2",  // a typographic minus sign is not a sign
       "dorvik: sensitivity \"\xe2\x88\x92"
       "0.2\" read as 0 (no number)\n"},
      {kLowerBound, "abc", "dorvik: lower_bound \"abc\" read as 0 (no number)\n"},
      {kLowerBound, "40", ""},
      {kUpperBound, "200,5",
       "dorvik: upper_bound \"200,5\" read as 200 (the number ends at \",\")\n"},
      {kUpperBound, "-4294967096",
       "dorvik: upper_bound \"-4294967096\" read as 200 (wrapped around)\n"},
  };
  for (const auto& c : cases) {
    // Four texts that draw no warning themselves, built afresh for each row, so that whatever is
    // written comes from the one text replaced on the next line.
    const char* texts[] = {"31", "-0.2", "0", "255"};
    texts[c.argument] = c.text;
    std::string written = Written([&](std::FILE* stream) {
      WarnAboutArgumentTexts(stream, texts[0], texts[1], texts[2], texts[3]);
    });
    // The whole output is compared, so a surplus line or two lines in the wrong order fail as well
    // as a missing one.
    EXPECT_EQ(written, c.warnings) << '"' << c.text << '"';
  }
}

// Region size and sensitivity are swapped here. "-0.2" read as an integer stops at the point and
// gives 0, whereas "31" is a valid sensitivity and stays silent, so four arguments yield three
// lines.
TEST(WarnAboutArgumentTexts, WarnsOfEveryArgumentInTheOrderTyped) {
  EXPECT_EQ(
      Written([](std::FILE* stream) { WarnAboutArgumentTexts(stream, "-0.2", "31", "", "255x"); }),
      "dorvik: region_size \"-0.2\" read as 0 (the number ends at \".\")\n"
      "dorvik: lower_bound \"\" read as 0 (no number)\n"
      "dorvik: upper_bound \"255x\" read as 255 (the number ends at \"x\")\n");
}

// The silent row 1, 100, 100 sits on both limits: a window of 1 is allowed, and so are equal
// bounds. 0 and 101 over 100 are the first values beyond them. The last row expects both warnings,
// region size first, with bounds whose difference does not fit 32 bits, so a check that subtracted
// them in int32_t would overflow.
TEST(WarnAboutParameters, WarnsOfParametersThatSwitchTheLocalRuleOff) {
  const struct {
    int32_t region_size, lower_bound, upper_bound;
    const char* warnings;
  } cases[] = {
      {31, 0, 255, ""},
      {1, 100, 100, ""},
      {0, 0, 255,
       "dorvik: region_size 0 is below 1 (the windows are empty: only lower_bound makes a pixel "
       "black)\n"},
      {-5, 0, 255,
       "dorvik: region_size -5 is below 1 (the windows are empty: only lower_bound makes a pixel "
       "black)\n"},
      {31, 200, 100,
       "dorvik: lower_bound 200 is above upper_bound 100 (the local rule never applies)\n"},
      {31, 101, 100,
       "dorvik: lower_bound 101 is above upper_bound 100 (the local rule never applies)\n"},
      {INT32_MIN, INT32_MAX, INT32_MIN,
       "dorvik: region_size -2147483648 is below 1 (the windows are empty: only lower_bound makes "
       "a "
       "pixel black)\n"
       "dorvik: lower_bound 2147483647 is above upper_bound -2147483648 (the local rule never "
       "applies)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written([&](std::FILE* stream) {
                WarnAboutParameters(stream, c.region_size, c.lower_bound, c.upper_bound);
              }),
              c.warnings)
        << c.region_size << ' ' << c.lower_bound << ' ' << c.upper_bound;
  }
}

// The window has to exceed the longer side: with 4960 x 7016, 7017 warns and 7016 does not, and
// 5000 stays silent in either orientation although it exceeds the shorter side. The row with -31
// also guards the mixed signs: converted to uint32_t it would be 4294967265 and seem larger than a
// 1 x 1 picture.
TEST(WarnAboutPictureSize, WarnsOnlyOfAWindowBeyondBothSidesNamingFileAndPage) {
  const struct {
    int32_t region_size;
    uint32_t width, height;
    // The index counts from 0 and the message from 1, so index 3 of 6 is expected as "page 4".
    // With a page count of 1 the message names the file alone.
    uint32_t page_index, page_count;
    const char* warnings;
  } cases[] = {
      {9000, 4960, 7016, 0, 1,
       "dorvik: \"p.tif\": region_size 9000 is larger than the picture (4960 x 7016)\n"},
      {7017, 4960, 7016, 0, 1,
       "dorvik: \"p.tif\": region_size 7017 is larger than the picture (4960 x 7016)\n"},
      {7016, 4960, 7016, 0, 1, ""},
      {5000, 4960, 7016, 0, 1, ""},
      {5000, 7016, 4960, 0, 1, ""},
      {2, 1, 1, 3, 6,
       "dorvik: \"p.tif\" page 4: region_size 2 is larger than the picture (1 x 1)\n"},
      {-31, 1, 1, 0, 1, ""},  // below 1 is another warning's business
  };
  for (const auto& c : cases) {
    // The file name is the same for every row, since the expected texts spell out "p.tif".
    EXPECT_EQ(Written([&](std::FILE* stream) {
                WarnAboutPictureSize(stream, "p.tif", c.page_index, c.page_count, c.region_size,
                                     c.width, c.height);
              }),
              c.warnings)
        << c.region_size << ' ' << c.width << ' ' << c.height;
  }
}

// Counts of 0 and 1 leave nothing unread and stay silent. The name with a real newline is expected
// with the four characters \x0a in its place, which keeps the warning on one line.
TEST(WarnAboutUnreadPages, WarnsOnlyOfPagesLeftUnread) {
  const struct {
    const char* input_file;
    uint32_t page_count;
    const char* warnings;
  } cases[] = {
      {"scan.tif", 3,
       "dorvik: \"scan.tif\" has 3 pages; only the first was binarized (--all-pages takes them "
       "all)\n"},
      {"two\npages.tif", 2,
       "dorvik: \"two\\x0apages.tif\" has 2 pages; only the first was binarized (--all-pages takes "
       "them all)\n"},
      {"scan.tif", 1, ""},
      {"scan.tif", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written([&](std::FILE* stream) {
                WarnAboutUnreadPages(stream, c.input_file, c.page_count);
              }),
              c.warnings)
        << c.input_file << ' ' << c.page_count;
  }
}

}  // namespace
