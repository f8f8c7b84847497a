// The one libtiff error text that is dropped, exactly.
#include "cli/worker/tiff_messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Two tables mark out the one error text that is dropped, first as finished text, then as module
// and format before formatting. The second test takes its expected answers from the function
// checked by the first, so the two functions have to agree on each row.
TEST(IsUnknownTagQuestion, OnlyTheLineThatFreeImagesQuestionsCause) {
  const struct {
    const char* text;
    bool dropped;
  } cases[] = {
      {"TIFFFieldWithTag: Internal error, unknown tag 0x9214", true},
      {"TIFFFieldWithTag: Internal error, unknown tag 0xA40c", true},
      {"TIFFFieldWithTag: Internal error, unknown tag 0x", false},
      {"TIFFFieldWithTag: Internal error, unknown tag 0x9214.", false},
      {"TIFFFieldWithTag: Internal error, unknown tag 0x9214 and more", false},
      {"TIFFFieldWithTag: Internal error, unknown tag 9214", false},
      {"TIFFReadDirectory: Internal error, unknown tag 0x9214", false},
      {"TIFFReadDirectory: Cannot handle zero scanline size", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUnknownTagQuestion(c.text), c.dropped) << c.text;
}

TEST(IsUnknownTagFormat, DropsWhatTheTextWouldBeDroppedForAndNothingElse) {
  const struct {
    const char* module;
    const char* format;
    unsigned tag;
  } cases[] = {
      {"TIFFFieldWithTag", "Internal error, unknown tag 0x%x", 0xa404},
      {"TIFFFieldWithTag", "Internal error, unknown tag 0x%x.", 0xa404},
      {"TIFFFieldWithTag", "Internal error, unknown tag %u", 0xa404},
      {"TIFFReadDirectory", "Internal error, unknown tag 0x%x", 0xa404},
      {nullptr, "Internal error, unknown tag 0x%x", 0xa404},
  };
  for (const auto& c : cases) {
    std::string text = std::string(c.module != nullptr ? c.module : "") + ": ";
    char message[100];
    // The longest row, the one ending in a full stop, formats to 35 characters, so 100 bytes hold
    // it whole; a cut text could lose the ending being judged.
    std::snprintf(message, sizeof(message), c.format, c.tag);
    text += message;
    // The null module is expected to be kept without asking the text function, since its text
    // starts with a bare ": ".
    EXPECT_EQ(IsUnknownTagFormat(c.module, c.format),
              c.module != nullptr && IsUnknownTagQuestion(text.c_str()))
        << text;
  }
}

}  // namespace
