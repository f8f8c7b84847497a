// The one libtiff error text that is dropped, exactly.
#include "cli/worker/tiff_messages.h"

#include <gtest/gtest.h>

namespace {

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

}  // namespace
