// Every row of the command's failure table, and a successful run, under
// valgrind's memcheck: no invalid access, no leak definitely or indirectly
// lost, in the supervisor or in the worker it forks (valgrind follows it).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "support/command_fixture.h"
#include "support/test_bitmaps.h"

namespace {

// valgrind's own status for its findings, apart from the command's 0, 1, 2.
constexpr int kValgrindFound = 99;

class Memcheck : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    wrapper_ = {"valgrind",
                "-q",
                "--error-exitcode=" + std::to_string(kValgrindFound),
                "--leak-check=full",
                "--show-leak-kinds=definite,indirect",
                "--errors-for-leak-kinds=definite,indirect",
                "--trace-children=yes"};
    std::mt19937 random(1);
    BitmapHandle grey = MakeGreyBitmap(40, 30, RandomPixels(40 * 30, random, false));
    BitmapHandle colour(FreeImage_ConvertTo24Bits(grey.get()));
    Save(grey.get(), FIF_PNG, "page.png");
    Save(colour.get(), FIF_PNG, "colour.png");
    WriteFile(Path("notes.txt"), "not a picture\n");
    WriteFile(Path("fax.g3"), "not a fax\n");
    BitmapHandle wide(FreeImage_Allocate(32000000, 1, 8));
    Save(wide.get(), FIF_PGMRAW, "wide.pgm");
  }
};

TEST_F(Memcheck, EveryPathIsCleanUnderValgrind) {
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    int exit_status;
    std::string output;
    CommandLimits limits;
  } cases[] = {
      {"wrong argument count", {"page.png"}, 2, kUsage, {}},
      {"unknown format",
       {"notes.txt", "3", "0", "0", "255"},
       1,
       "File \"notes.txt\" has an unknown format.\n",
       {}},
      {"unreadable format",
       {"fax.g3", "3", "0", "0", "255"},
       1,
       "File \"fax.g3\" is in a format that cannot be read.\n",
       {}},
      {"failed load",
       {"missing.png", "3", "0", "0", "255"},
       1,
       "\n*** PNG Format\nFreeImage_Load: failed to open file missing.png ***\n"
       "File \"missing.png\" not found.\n",
       {}},
      {"unsupported colour mode",
       {"colour.png", "3", "0", "0", "255"},
       1,
       "Unsupported color mode.\n",
       {}},
      // The window sums of 32 million columns do not fit in 300 MB with
      // valgrind's own needs.
      {"not enough memory",
       {"wide.pgm", "3", "0", "0", "255"},
       1,
       "Not enough memory.\n",
       {300L << 20, 0}},
      {"failed save",
       {"page.png", "3", "0", "0", "255"},
       1,
       "Could not write \"filtered.tif\".\n",
       {0, 100}},
      {"success", {"page.png", "15", "-0.2", "0", "255"}, 0, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CommandResult result = Run(c.arguments, c.limits);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.errors;
    EXPECT_EQ(result.output, c.output);
  }
}

}  // namespace
