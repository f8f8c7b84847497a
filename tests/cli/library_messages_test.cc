// ReportLibraryMessage: the framed block, byte for byte.
#include "cli/library_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each table row goes through this helper, which captures what ReportLibraryMessage prints to
// standard output and returns it for an exact comparison with the expected block.
std::string Report(FREE_IMAGE_FORMAT format_id, const char* message) {
  testing::internal::CaptureStdout();
  ReportLibraryMessage(format_id, message);
  return testing::internal::GetCapturedStdout();
}

TEST(ReportLibraryMessage, PrintsOneFramedBlock) {
  // A null message must print like an empty one, an id without a name as "(null)", and percent
  // signs unchanged, so the message cannot serve as a printf format.
  const struct {
    FREE_IMAGE_FORMAT format_id;
    const char* message;
    const char* block;
  } cases[] = {
      {FIF_PNG, "Read error", "\n*** PNG Format\nRead error ***\n"},
      {FIF_TIFF, "", "\n*** TIFF Format\n ***\n"},
      {FIF_JPEG, "ends with a newline\n", "\n*** JPEG Format\nends with a newline\n ***\n"},
      {FIF_BMP, "two\nlines", "\n*** BMP Format\ntwo\nlines ***\n"},
      {FIF_PNG, "100% %s %d %n", "\n*** PNG Format\n100% %s %d %n ***\n"},
      {FIF_UNKNOWN, "no format", "\n*** (null) Format\nno format ***\n"},
      {static_cast<FREE_IMAGE_FORMAT>(50), "odd id", "\n*** (null) Format\nodd id ***\n"},
      {FIF_PNG, nullptr, "\n*** PNG Format\n ***\n"},
  };
  for (const auto& c : cases) {
    // The std::string on the left makes this compare contents, not pointers.
    EXPECT_EQ(Report(c.format_id, c.message), c.block);
  }
}

}  // namespace
