// The lines for a page the gate refuses: what the page is, and the way out
// only where --grey really has one.
#include "cli/command/failure_report.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds made-up page headers to ReportRefusedPage and compares both output streams with exact
// text. Each row of the table pairs an image type, depth and colour type with the reason expected
// on standard error, while standard output must be the same line for every row.
TEST(ReportRefusedPage, NamesTheKindAndTheWayOutWhereThereIsOne) {
  const struct {
    uint32_t image_type;
    uint32_t bits;
    // Decides between the two 64-bit FIT_RGBA16 rows: RGBA is offered --grey, CMYK is not.
    uint32_t colour;
    bool grey;  // the run had --grey
    const char* reason;
  } kCases[] = {
      {FIT_BITMAP, 24, FIC_RGB, false, "is 24-bit RGB, not 8-bit; --grey turns it into grey"},
      {FIT_BITMAP, 16, FIC_RGB, false, "is 16-bit RGB, not 8-bit; --grey turns it into grey"},
      {FIT_BITMAP, 1, FIC_MINISBLACK, false, "is 1-bit, not 8-bit; --grey turns it into grey"},
      {FIT_BITMAP, 32, FIC_RGBALPHA, false, "is 32-bit RGBA, not 8-bit; --grey turns it into grey"},
      {FIT_UINT16, 16, FIC_MINISBLACK, false,
       "is 16-bit grey, not 8-bit; --grey turns it into grey"},
      {FIT_RGBA16, 64, FIC_RGBALPHA, false, "is 64-bit RGBA, not 8-bit; --grey turns it into grey"},
      {FIT_RGBA16, 64, FIC_CMYK, false,
       "is 64-bit CMYK, which has no fixed scale to turn into grey"},
      {FIT_FLOAT, 32, FIC_MINISBLACK, false,
       "is floating point, which has no fixed scale to turn into grey"},
      {FIT_INT16, 16, FIC_MINISBLACK, false,
       "is signed 16-bit, which has no fixed scale to turn into grey"},
      {FIT_RGBF, 96, FIC_RGB, true,
       "is floating point RGB, which has no fixed scale to turn into grey"},
  };
  for (const auto& c : kCases) {
    CommandLine command_line = {};
    command_line.input_file = "scan.tif";
    command_line.grey = c.grey;
    PageHeader header = {};
    header.image_type = c.image_type;
    header.bits_per_pixel = c.bits;
    header.color_type = c.colour;
    // Both captures must start before the call and be fetched within the same pass, since
    // GoogleTest aborts if a stream is captured twice at once.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ReportRefusedPage(command_line, header, 0);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unsupported color mode.\n");
    // Whole-string equality also catches a --grey hint added where the reason has none, as in the
    // FIT_FLOAT row.
    EXPECT_EQ(errors, std::string("dorvik: \"scan.tif\" ") + c.reason + "\n");
  }
}

}  // namespace
