// The fixture of the end-to-end tests: a temporary working directory for
// one run of the built dorvik binary, and helpers to fill and inspect it.
#ifndef DORVIK_TESTS_SUPPORT_COMMAND_FIXTURE_H_
#define DORVIK_TESTS_SUPPORT_COMMAND_FIXTURE_H_

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/reference.h"
#include "support/run_command.h"
#include "support/test_bitmaps.h"

inline const char kUsage[] =
    "Usage : dorvik <input_file> <region_size (int)> <sensitivity (double)> <lower_bound (int)> "
    "<upper_bound (int)>\n";
inline const char kOldOutput[] = "the previous filtered.tif";
#if defined(DORVIK_SANITIZED)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

inline bool EndsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// The processes whose current directory is `directory`, from /proc.
inline int CountProcessesWorkingIn(const std::string& directory) {
  int count = 0;
  DIR* processes = opendir("/proc");
  while (dirent* entry = readdir(processes)) {
    char target[4096];
    std::string link = std::string("/proc/") + entry->d_name + "/cwd";
    ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length > 0 && std::string(target, length) == directory) ++count;
  }
  closedir(processes);
  return count;
}

// Whether `written` is the 1-bit picture `white` of source's size and
// resolution.
inline testing::AssertionResult IsPicture(FIBITMAP* written, FIBITMAP* source,
                                          const std::vector<bool>& white) {
  if (written == nullptr) return testing::AssertionFailure() << "no picture";
  uint32_t width = FreeImage_GetWidth(source), height = FreeImage_GetHeight(source);
  if (FreeImage_GetBPP(written) != 1 || FreeImage_GetWidth(written) != width ||
      FreeImage_GetHeight(written) != height) {
    return testing::AssertionFailure()
           << FreeImage_GetWidth(written) << " x " << FreeImage_GetHeight(written) << " at "
           << FreeImage_GetBPP(written) << " bits, not " << width << " x " << height << " at 1";
  }
  if (FreeImage_GetDotsPerMeterX(written) != FreeImage_GetDotsPerMeterX(source) ||
      FreeImage_GetDotsPerMeterY(written) != FreeImage_GetDotsPerMeterY(source)) {
    return testing::AssertionFailure() << "resolution " << FreeImage_GetDotsPerMeterX(written)
                                       << " x " << FreeImage_GetDotsPerMeterY(written);
  }
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (OutputBitIsWhite(written, x, y) != white[size_t{y} * width + x]) {
        return testing::AssertionFailure() << "pixel " << x << ", " << y << " differs";
      }
    }
  }
  return testing::AssertionSuccess();
}

class CommandTest : public testing::Test {
 protected:
  void SetUp() override { directory_ = MakeTemporaryDirectory(); }
  void TearDown() override { RemoveTree(directory_); }

  std::string Path(const std::string& name) const { return directory_ + "/" + name; }

  // Runs dorvik with arguments, under wrapper_ (a program and its options,
  // such as valgrind) when one is set.
  CommandResult Run(const std::vector<std::string>& arguments, const CommandLimits& limits = {}) {
    if (wrapper_.empty()) return RunCommand(binary_, arguments, directory_, limits);
    std::vector<std::string> wrapped(wrapper_.begin() + 1, wrapper_.end());
    wrapped.push_back(binary_);
    wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
    return RunCommand(wrapper_[0], wrapped, directory_, limits);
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

  // Runs a failing case with an old "filtered.tif" in place, which must stay,
  // and returns what the command printed; the caller checks the lines.
  CommandResult RunFailing(const std::vector<std::string>& arguments,
                           const CommandLimits& limits = {}) {
    WriteFile(Path("filtered.tif"), kOldOutput);
    std::vector<std::string> before = Listing();
    CommandResult result = Run(arguments, limits);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(ReadFile(Path("filtered.tif")), kOldOutput);
    EXPECT_EQ(Listing(), before);
    return result;
  }

  // The line on standard output, and the reason on standard error (or
  // nothing there).
  void ExpectFailure(const std::vector<std::string>& arguments, const std::string& output,
                     const std::string& errors = "", const CommandLimits& limits = {}) {
    CommandResult result = RunFailing(arguments, limits);
    EXPECT_EQ(result.output, output);
    EXPECT_EQ(result.errors, errors);
  }

  std::string directory_;
  std::vector<std::string> wrapper_;
  std::string binary_ = DORVIK_BINARY;
};

#endif  // DORVIK_TESTS_SUPPORT_COMMAND_FIXTURE_H_
