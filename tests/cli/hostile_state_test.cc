// End to end: the built dorvik binary started in the states a careless or
// hostile environment leaves a program in (SIGCHLD ignored, few or closed
// descriptors, an output that nobody reads, an unusual umask, memory that
// runs out inside the TIFF library) and stopped at any moment. Whatever
// happens, a run either writes the right picture or fails with one of its
// lines and leaves the old "filtered.tif" as it was, and nothing else.
#include <FreeImage.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/output/output_file.h"
#include "support/command_fixture.h"
#include "support/reference.h"
#include "support/run_command.h"
#include "support/test_bitmaps.h"
#include "support/tiff_book.h"

namespace {

// 300 dots per inch, which the TIFF's resolution in inches gives back exactly.
constexpr uint32_t kDotsPerMeter = 11811;
const char kCouldNotWrite[] = "Could not write \"filtered.tif\".\n";
const char kTooManyOpenFiles[] = "Too many open files.\n";

std::string NotFound(const std::string& name) { return "File \"" + name + "\" not found.\n"; }

BitmapHandle MakePage(uint32_t width, uint32_t height, unsigned seed) {
  BitmapHandle page = RandomGreyBitmap(width, height, seed);
  FreeImage_SetDotsPerMeterX(page.get(), kDotsPerMeter);
  FreeImage_SetDotsPerMeterY(page.get(), kDotsPerMeter);
  return page;
}

testing::AssertionResult HoldsPicture(const std::string& path, FIBITMAP* source,
                                      const std::vector<bool>& white) {
  if (FreeImage_GetFileType(path.c_str(), 0) != FIF_TIFF) {
    return testing::AssertionFailure() << path << " is no TIFF";
  }
  BitmapHandle written(FreeImage_Load(FIF_TIFF, path.c_str(), 0));
  return IsPicture(written.get(), source, white);
}

class HostileStateTest : public CommandTest {
 protected:
  // The runs that follow start the command through start_in_state with
  // these settings.
  void StartIn(const std::vector<std::string>& settings) {
    wrapper_ = {DORVIK_START_IN_STATE};
    wrapper_.insert(wrapper_.end(), settings.begin(), settings.end());
    wrapper_.push_back("--");
  }

  void CopyDamaged(const std::string& name) {
    WriteFile(Path(name), ReadFile(std::string(DORVIK_TEST_DATA) + "/damaged/" + name));
  }

  void SavePng(FIBITMAP* page, const std::string& name) {
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, page, Path(name).c_str(), PNG_Z_BEST_SPEED));
  }

  // Writes "cut.jpg", the first half of a JPEG file, and returns the picture
  // decoded from it here: the JPEG reader fills in what is cut off, and says
  // so on standard output.
  BitmapHandle SaveCutJpeg(unsigned seed) {
    BitmapHandle source = MakePage(64, 48, seed);
    if (!FreeImage_Save(FIF_JPEG, source.get(), Path("whole.jpg").c_str(), 0)) return nullptr;
    std::string jpeg = ReadFile(Path("whole.jpg"));
    WriteFile(Path("cut.jpg"), jpeg.substr(0, jpeg.size() / 2));
    std::remove(Path("whole.jpg").c_str());
    return BitmapHandle(FreeImage_Load(FIF_JPEG, Path("cut.jpg").c_str(), 0));
  }

  // Writes "book.tif", three random pages of seeds first_seed to first_seed
  // + 2, each wider than the one before, and returns them; none where the
  // file cannot be written.
  std::vector<BitmapHandle> SaveBook(unsigned first_seed, uint32_t width) {
    std::vector<BitmapHandle> pages;
    FIMULTIBITMAP* file =
        FreeImage_OpenMultiBitmap(FIF_TIFF, Path("book.tif").c_str(), TRUE, FALSE, FALSE, 0);
    if (file == nullptr) return pages;
    for (unsigned seed = first_seed; seed < first_seed + 3; ++seed) {
      pages.push_back(MakePage(width + seed, 40, seed));
      FreeImage_AppendPage(file, pages.back().get());
    }
    if (!FreeImage_CloseMultiBitmap(file, 0)) pages.clear();
    return pages;
  }

  // Waits up to a second for the last process of the run to end.
  int ProcessesLeftAfterASecond() const {
    auto start = std::chrono::steady_clock::now();
    int count = CountProcessesWorkingIn(directory_);
    while (count > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      count = CountProcessesWorkingIn(directory_);
    }
    return count;
  }
};

TEST_F(HostileStateTest, WithChildSignalIgnoredEveryRowOfTheFailureTableKeepsItsLine) {
  // Linux keeps an ignored SIGCHLD across exec; the kernel would then reap
  // the worker itself, and its status could never be read.
  StartIn({"--ignore=" + std::to_string(SIGCHLD)});
  // The state is really inherited: SIGCHLD's bit in the mask of ignored signals.
  std::string status =
      RunCommand(DORVIK_START_IN_STATE,
                 {wrapper_[1], "--", "/bin/grep", "^SigIgn", "/proc/self/status"}, directory_)
          .output;
  unsigned long long ignored = 0;
  ASSERT_EQ(std::sscanf(status.c_str(), "SigIgn: %llx", &ignored), 1) << status;
  EXPECT_NE(ignored & (1ULL << (SIGCHLD - 1)), 0u) << status;
  BitmapHandle page = MakePage(40, 30, 1);
  SavePng(page.get(), "page.png");
  // Large enough that its output cannot fit in 1000 bytes.
  BitmapHandle large = MakePage(200, 200, 12);
  Save(large.get(), FIF_BMP, "large.bmp");
  BitmapHandle colour(FreeImage_ConvertTo24Bits(page.get()));
  Save(colour.get(), FIF_PNG, "colour.png");
  std::string whole = ReadFile(Path("page.png"));
  WriteFile(Path("cut.png"), whole.substr(0, whole.size() / 2));
  WriteFile(Path("notes.txt"), "not a picture at all\n");
  WriteFile(Path("fax.g3"), "no fax either\n");
  CopyDamaged("truncated-rle.psd");
  // Each cause: the line on standard output, the start of the reason on
  // standard error (the sanitizers may print their own report before it).
  const struct {
    std::string input;
    std::string output;
    std::string reason;
    CommandLimits limits;
  } rows[] = {
      {"missing.png",
       "\n*** PNG Format\nFreeImage_Load: failed to open file missing.png ***\n" +
           NotFound("missing.png"),
       "dorvik: \"missing.png\": no such file\n",
       {}},
      {"notes.txt", "File \"notes.txt\" has an unknown format.\n", "", {}},
      {"fax.g3", "File \"fax.g3\" is in a format that cannot be read.\n", "", {}},
      {"cut.png",
       "\n*** PNG Format\nRead error: invalid or corrupted PNG file ***\n" + NotFound("cut.png"),
       "dorvik: \"cut.png\": damaged, or ",
       {}},
      {"colour.png", "Unsupported color mode.\n", "", {}},
      {"truncated-rle.psd",
       NotFound("truncated-rle.psd"),
       "dorvik: \"truncated-rle.psd\": the decoder crashed (SIG",
       {}},
      // Writes beyond 1000 bytes fail: the disk is full.
      {"large.bmp", kCouldNotWrite, "dorvik: \"filtered.tif\": File too large\n",
       CommandLimits{0, 1000, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    CommandResult result = RunFailing({row.input, "3", "0", "0", "255"}, row.limits);
    EXPECT_EQ(result.output, row.output);
    size_t reason = result.errors.rfind("dorvik: ");
    EXPECT_EQ(reason == std::string::npos ? "" : result.errors.substr(reason, row.reason.size()),
              row.reason)
        << result.errors;
  }
  WriteFile(Path("filtered.tif"), kOldOutput);
  CommandResult result = Run({"page.png", "5", "-0.2", "10", "240"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(HoldsPicture(Path("filtered.tif"), page.get(),
                           ReferenceBinarize(page.get(), 5, -0.2, 10, 240)));
}

TEST_F(HostileStateTest, UnderTightAddressSpaceEverySuccessIsThePicture) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limits";
  // From too little to load the page, through too little to binarize or to
  // encode it, to enough: an exit 0 must come with the whole picture.
  BitmapHandle page = MakePage(3000, 2000, 2);
  SavePng(page.get(), "page.png");
  std::vector<bool> white = ReferenceBinarize(page.get(), 3, -0.2, 100, 155);
  std::vector<long> megabytes;
  for (long limit = 20; limit <= 30; ++limit) megabytes.push_back(limit);
  for (long limit : {32L, 40L, 64L, 96L}) megabytes.push_back(limit);
  int successes = 0, failures = 0;
  for (long limit : megabytes) {
    SCOPED_TRACE(std::to_string(limit) + " MiB");
    WriteFile(Path("filtered.tif"), kOldOutput);
    CommandResult result = Run({"page.png", "3", "-0.2", "100", "155"}, {limit << 20, 0});
    EXPECT_EQ(result.signal, 0);
    if (result.exit_status == 0) {
      ++successes;
      EXPECT_EQ(result.output, "");
      EXPECT_TRUE(HoldsPicture(Path("filtered.tif"), page.get(), white));
    } else {
      ++failures;
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_TRUE(EndsWith(result.output, NotFound("page.png")) ||
                  result.output == "Not enough memory.\n" || result.output == kCouldNotWrite)
          << result.output;
      EXPECT_EQ(ReadFile(Path("filtered.tif")), kOldOutput);
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"filtered.tif", "page.png"}));
  }
  // The sweep must have crossed from failure to success to show anything.
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
}

// The pages of a TIFF file, each loaded on its own.
std::vector<BitmapHandle> LoadPages(const std::string& path) {
  std::vector<BitmapHandle> pages;
  FIMULTIBITMAP* file = FreeImage_OpenMultiBitmap(FIF_TIFF, path.c_str(), FALSE, TRUE, TRUE, 0);
  if (file == nullptr) return pages;
  for (int index = 0; index < FreeImage_GetPageCount(file); ++index) {
    FIBITMAP* page = FreeImage_LockPage(file, index);
    pages.emplace_back(page != nullptr ? FreeImage_Clone(page) : nullptr);
    if (page != nullptr) FreeImage_UnlockPage(file, page, FALSE);
  }
  FreeImage_CloseMultiBitmap(file, 0);
  return pages;
}

TEST_F(HostileStateTest, EveryAllocationThatFailsInsideLibtiffFailsTheSave) {
  if (kSanitized) {
    GTEST_SKIP() << "the fault shim replaces malloc, and AddressSanitizer's allocator cannot be "
                    "replaced";
  }
  // The Nth allocation that libtiff makes while the output is encoded fails,
  // for N from the first to beyond the last: each must fail the save, with
  // its line and the old file, unless libtiff can do without it, and then the
  // file must be whole.
  BitmapHandle first = MakePage(300, 200, 3);
  BitmapHandle second = MakePage(120, 90, 4);
  Save(first.get(), FIF_BMP, "page.bmp");
  FIMULTIBITMAP* pages =
      FreeImage_OpenMultiBitmap(FIF_TIFF, Path("pages.tif").c_str(), TRUE, FALSE, FALSE, 0);
  ASSERT_NE(pages, nullptr);
  FreeImage_AppendPage(pages, first.get());
  FreeImage_AppendPage(pages, second.get());
  ASSERT_TRUE(FreeImage_CloseMultiBitmap(pages, 0));
  std::vector<std::vector<bool>> white = {ReferenceBinarize(first.get(), 3, 0.1, 0, 255),
                                          ReferenceBinarize(second.get(), 3, 0.1, 0, 255)};
  const struct {
    std::vector<std::string> arguments;
    size_t page_count;
    long last_allocation;  // beyond the save's last: libtiff 4.5 makes 23 for one page, 41 for two
  } rows[] = {
      {{"page.bmp", "3", "0.1", "0", "255"}, 1, 40},
      {{"--all-pages", "pages.tif", "3", "0.1", "0", "255"}, 2, 70},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments.front());
    bool first_failed = false, last_succeeded = false;
    for (long allocation = 1; allocation <= row.last_allocation; ++allocation) {
      SCOPED_TRACE("allocation " + std::to_string(allocation));
      StartIn({std::string("--env=LD_PRELOAD=") + DORVIK_FAULT_SHIM,
               "--env=DORVIK_FAIL_TIFF_ALLOCATION=" + std::to_string(allocation)});
      WriteFile(Path("filtered.tif"), kOldOutput);
      CommandResult result = Run(row.arguments);
      ASSERT_EQ(result.signal, 0);
      if (result.exit_status == 0) {
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.output, "");
        std::vector<BitmapHandle> written = LoadPages(Path("filtered.tif"));
        ASSERT_EQ(written.size(), row.page_count);
        EXPECT_TRUE(IsPicture(written[0].get(), first.get(), white[0]));
        if (row.page_count == 2) {
          EXPECT_TRUE(IsPicture(written[1].get(), second.get(), white[1]));
        }
        last_succeeded = allocation == row.last_allocation;
      } else {
        ASSERT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.output, kCouldNotWrite);
        // libtiff's own failures come without a reason from the system.
        EXPECT_TRUE(result.errors == "" ||
                    result.errors == "dorvik: \"filtered.tif\": Cannot allocate memory\n")
            << result.errors;
        EXPECT_EQ(ReadFile(Path("filtered.tif")), kOldOutput);
        first_failed = first_failed || allocation == 1;
      }
      EXPECT_EQ(Listing(), (std::vector<std::string>{"filtered.tif", "page.bmp", "pages.tif"}));
    }
    // Else the shim failed nothing, or the sweep stopped short of the save's end.
    EXPECT_TRUE(first_failed);
    EXPECT_TRUE(last_succeeded);
  }
}

TEST_F(HostileStateTest, EachPageHasACpuBudgetOfItsOwn) {
  if (kSanitized) {
    GTEST_SKIP() << "the fault shim replaces malloc, and AddressSanitizer's allocator cannot be "
                    "replaced";
  }
  // Three pages of a slow decoder at 1.8 s each, under a limit of 3 s: a
  // budget for the whole file would run out on the second page. The margins
  // are wide, since the wall-clock limit (twice the CPU limit) must hold on a
  // busy machine too.
  std::vector<BitmapHandle> pages = SaveBook(20, 50);
  ASSERT_EQ(pages.size(), 3u);
  // With -j 1 one decoder decodes the second and the third page, one after
  // the other: its life's CPU time passes the limit, each page's does not.
  StartIn(
      {std::string("--env=LD_PRELOAD=") + DORVIK_FAULT_SHIM, "--env=DORVIK_PAGE_CPU_SECONDS=1.8"});
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    CommandResult result = Run({"--time-limit=3", "--all-pages", "--strict", "-j", threads,
                                "book.tif", "3", "0.1", "0", "255"});
    ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    std::vector<BitmapHandle> written = LoadPages(Path("filtered.tif"));
    ASSERT_EQ(written.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_TRUE(IsPicture(written[k].get(), pages[k].get(),
                            ReferenceBinarize(pages[k].get(), 3, 0.1, 0, 255)));
    }
  }
  // A page that needs more than its budget fails the run, with the limit
  // named: the CPU limit, or on a machine too busy to give the decoder its
  // CPU time in twice that, the wall-clock limit.
  StartIn(
      {std::string("--env=LD_PRELOAD=") + DORVIK_FAULT_SHIM, "--env=DORVIK_PAGE_CPU_SECONDS=8"});
  CommandResult slow =
      RunFailing({"--time-limit=3", "--all-pages", "book.tif", "3", "0.1", "0", "255"});
  EXPECT_EQ(slow.output, NotFound("book.tif"));
  EXPECT_TRUE(
      EndsWith(slow.errors,
               "dorvik: \"book.tif\": the decoder used up its CPU time limit of 3 s "
               "(--time-limit)\n") ||
      EndsWith(slow.errors,
               "dorvik: \"book.tif\": the decoder took longer than its wall-clock limit of 6 s "
               "(twice the CPU time limit, --time-limit)\n"))
      << slow.errors;
  // The third page spins, the second of a run on one decoder: the limit
  // raised for it still stops it.
  StartIn({std::string("--env=LD_PRELOAD=") + DORVIK_FAULT_SHIM, "--env=DORVIK_PAGE_CPU_SECONDS=8",
           "--env=DORVIK_SPIN_FROM_PAGE=1"});
  CommandResult spinning =
      RunFailing({"--time-limit=3", "--all-pages", "-j", "1", "book.tif", "3", "0.1", "0", "255"});
  EXPECT_EQ(spinning.output, NotFound("book.tif"));
  EXPECT_TRUE(
      EndsWith(spinning.errors,
               "dorvik: \"book.tif\" page 3: the decoder used up its CPU time limit of 3 s "
               "(--time-limit)\n") ||
      EndsWith(spinning.errors,
               "dorvik: \"book.tif\" page 3: the decoder took longer than its wall-clock limit "
               "of 6 s (twice the CPU time limit, --time-limit)\n"))
      << spinning.errors;
  EXPECT_EQ(ProcessesLeftAfterASecond(), 0);
}

TEST_F(HostileStateTest, TheWallClockLimitCountsOnlyTheWaitForTheDecoder) {
  if (kSanitized) {
    GTEST_SKIP() << "the fault shim replaces malloc, and AddressSanitizer's allocator cannot be "
                    "replaced";
  }
  // Eight groups of scanlines of 1 MiB each, more than the socket holds, in
  // a file of a few kilobytes: the decoder's limit stays 1 s of CPU time and
  // 2 s of wall-clock time. Filling the rows for each group costs the
  // command 0.4 s, 3.2 s at least in all (and giving scanlines back, as
  // often as the bands decided by then allow, more), while the decoder is
  // quick.
  std::vector<uint8_t> values(size_t{4096} * 2048);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<uint8_t>((i % 4096) * 7 + (i / 4096) * 3);
  }
  BitmapHandle page = MakeGreyBitmap(4096, 2048, values);
  FreeImage_SetDotsPerMeterX(page.get(), kDotsPerMeter);
  FreeImage_SetDotsPerMeterY(page.get(), kDotsPerMeter);
  SavePng(page.get(), "wide.png");
  ASSERT_LT(ReadFile(Path("wide.png")).size(), 1u << 20);
  StartIn({std::string("--env=LD_PRELOAD=") + DORVIK_FAULT_SHIM,
           "--env=DORVIK_COMMAND_RELEASE_SECONDS=0.4"});
  CommandResult result = Run({"--time-limit=1", "wide.png", "3", "0.1", "0", "255"});
  ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  // The premise: the command's own work took longer than the decoder's limit.
  EXPECT_GT(result.seconds, 2.0);
  EXPECT_TRUE(HoldsPicture(Path("filtered.tif"), page.get(),
                           ReferenceBinarize(page.get(), 3, 0.1, 0, 255)));
  // A decoder that hangs halfway through its reply is still stopped at the
  // limit, and named.
  StartIn({std::string("--env=LD_PRELOAD=") + DORVIK_FAULT_SHIM,
           "--env=DORVIK_WORKER_RELEASE_SECONDS=60"});
  CommandResult hung = RunFailing({"--time-limit=1", "wide.png", "3", "0.1", "0", "255"});
  EXPECT_EQ(hung.output, NotFound("wide.png"));
  EXPECT_TRUE(EndsWith(hung.errors,
                       "dorvik: \"wide.png\": the decoder took longer than its wall-clock limit of "
                       "2 s (twice the CPU time limit, --time-limit)\n"))
      << hung.errors;
}

TEST_F(HostileStateTest, ADecoderCannotOpenAnotherFile) {
  if (kSanitized) {
    GTEST_SKIP() << "the fault shim replaces malloc, and AddressSanitizer's allocator cannot be "
                    "replaced";
  }
  // A decoder taken over would hand the file on in a message; refused, it
  // fails the page.
  WriteFile(Path("secret.txt"), "the secret words\n");
  BitmapHandle page = MakePage(40, 30, 3);
  SavePng(page.get(), "page.png");
  StartIn({std::string("--env=LD_PRELOAD=") + DORVIK_FAULT_SHIM,
           "--env=DORVIK_DECODER_READS=" + Path("secret.txt")});
  CommandResult result = RunFailing({"page.png", "3", "0.1", "0", "255"});
  EXPECT_EQ(result.output, NotFound("page.png"));
  EXPECT_EQ(result.errors.find("secret"), std::string::npos) << result.errors;
  EXPECT_TRUE(EndsWith(result.errors,
                       "dorvik: \"page.png\": damaged, or larger than the memory "
                       "limit of 3072 MiB (--memory-limit)\n"))
      << result.errors;
}

TEST_F(HostileStateTest, MemoryThatRunsOutInTheCommandGivesItsLine) {
  if (kSanitized) {
    GTEST_SKIP() << "the fault shim replaces malloc, and AddressSanitizer's allocator cannot be "
                    "replaced";
  }
  std::vector<BitmapHandle> pages = SaveBook(30, 60);
  ASSERT_EQ(pages.size(), 3u);
  // The output named in the working directory, and by a path too long for a
  // string to hold without memory of its own, given its name by a link and,
  // where there are no unnamed files, by a rename: once it has its name,
  // nothing may fail for want of memory.
  struct Naming {
    const char* name;
    std::vector<std::string> output;
    std::vector<std::string> settings;
  };
  const Naming kNamings[] = {
      {"filtered.tif, linked", {}, {}},
      {"a long path, linked", {"-o", Path("filtered.tif")}, {}},
      {"a long path, renamed", {"-o", Path("filtered.tif")}, {"--env=DORVIK_REFUSE_TMPFILE=1"}},
  };
  for (const Naming& naming : kNamings) {
    SCOPED_TRACE(naming.name);
    // Each allocation of the standard library's in the command in turn,
    // until a run needs no more of them.
    bool succeeded = false;
    for (long allocation = 1; allocation <= 200 && !succeeded; ++allocation) {
      SCOPED_TRACE("allocation " + std::to_string(allocation));
      std::vector<std::string> settings = {
          std::string("--env=LD_PRELOAD=") + DORVIK_FAULT_SHIM,
          "--env=DORVIK_FAIL_COMMAND_NEW=" + std::to_string(allocation)};
      settings.insert(settings.end(), naming.settings.begin(), naming.settings.end());
      StartIn(settings);
      WriteFile(Path("filtered.tif"), kOldOutput);
      std::vector<std::string> arguments = naming.output;
      for (const char* argument : {"--all-pages", "book.tif", "3", "0.1", "0", "255"}) {
        arguments.push_back(argument);
      }
      CommandResult result = Run(arguments);
      ASSERT_EQ(result.signal, 0) << result.errors;
      EXPECT_EQ(Listing(), (std::vector<std::string>{"book.tif", "filtered.tif"}));
      if (result.exit_status == 0) {
        succeeded = true;
        std::vector<BitmapHandle> written = LoadPages(Path("filtered.tif"));
        ASSERT_EQ(written.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
          EXPECT_TRUE(IsPicture(written[k].get(), pages[k].get(),
                                ReferenceBinarize(pages[k].get(), 3, 0.1, 0, 255)));
        }
        continue;
      }
      ASSERT_EQ(result.exit_status, 1);
      std::string could_not_write = "Could not write \"" +
                                    (naming.output.empty() ? "filtered.tif" : naming.output[1]) +
                                    "\".\n";
      EXPECT_TRUE(result.output == "Not enough memory.\n" || result.output == could_not_write)
          << result.output;
      EXPECT_TRUE(ReadFile(Path("filtered.tif")) == kOldOutput) << "the old output replaced";
    }
    EXPECT_TRUE(succeeded);
  }
}

TEST_F(HostileStateTest, AnErrorWhileTheTiffIsClosedFailsTheWrite) {
  if (kSanitized) {
    GTEST_SKIP() << "the fault shim cannot be preloaded before AddressSanitizer's runtime";
  }
  BitmapHandle page = MakePage(40, 30, 4);
  SavePng(page.get(), "page.png");
  WriteFile(Path("filtered.tif"), kOldOutput);
  StartIn(
      {std::string("--env=LD_PRELOAD=") + DORVIK_FAULT_SHIM, "--env=DORVIK_TIFF_CLOSE_ERROR=1"});
  CommandResult result = RunFailing({"page.png", "3", "0.1", "0", "255"});
  EXPECT_EQ(result.output, kCouldNotWrite);
  EXPECT_EQ(result.errors, "dorvik: \"filtered.tif\": Cannot allocate memory\n");
  EXPECT_EQ(ReadFile(Path("filtered.tif")), kOldOutput);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"filtered.tif", "page.png"}));
}

pid_t FindWorkerIn(const std::string& directory);

// The signals a process blocks, from /proc: the hexadecimal mask of SigBlk.
std::string BlockedSignals(pid_t process) {
  std::string status = ReadFile("/proc/" + std::to_string(process) + "/status");
  size_t line = status.find("SigBlk:");
  if (line == std::string::npos) return "";
  size_t end = status.find('\n', line);
  return status.substr(line + 7, end - line - 7);
}

TEST_F(HostileStateTest, AStopSignalWithANamedTemporaryFileTakesEffectWithinThePage) {
  if (kSanitized) {
    GTEST_SKIP() << "the fault shim cannot be preloaded before AddressSanitizer's runtime";
  }
  // A book of three pages of a slow decoder, written through a named
  // temporary file: once that file exists (the first page is in), each stop
  // signal ends the run while the second page decodes, with the temporary
  // file removed and the old output kept, rather than after the commit.
  std::vector<TiffBookPage> book;
  std::vector<BitmapHandle> pages;
  for (unsigned seed = 30; seed < 33; ++seed) {
    pages.push_back(MakePage(40, 30, seed));
    TiffBookPage page;
    page.picture = pages.back().get();
    book.push_back(page);
  }
  WriteFile(Path("book.tif"), MakeTiffBook(book).bytes);
  int workers_seen = 0;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(sigabbrev_np(signal_number));
    WriteFile(Path("filtered.tif"), kOldOutput);
    const std::vector<std::string> before = Listing();
    std::string shim = std::string("--env=LD_PRELOAD=") + DORVIK_FAULT_SHIM;
    std::vector<std::string> words = {DORVIK_START_IN_STATE,
                                      shim,
                                      "--env=DORVIK_REFUSE_TMPFILE=1",
                                      "--env=DORVIK_PAGE_CPU_SECONDS=1",
                                      "--",
                                      DORVIK_BINARY,
                                      "--all-pages",
                                      "book.tif",
                                      "3",
                                      "0.1",
                                      "0",
                                      "255"};
    pid_t command = fork();
    if (command == 0) {
      if (chdir(directory_.c_str()) != 0) _exit(127);
      // SIGQUIT leaves no core file among the names checked.
      rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    ASSERT_GT(command, 0);
    bool named = false;
    for (int wait = 0; wait < 3000 && !named; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (const std::string& name : Listing())
        named = named || name.rfind(kTemporaryPrefix, 0) == 0;
    }
    EXPECT_TRUE(named) << "no temporary file appeared";
    // The worker decoding the next page meanwhile blocks nothing.
    pid_t worker = FindWorkerIn(directory_);
    if (worker > 0) {
      ++workers_seen;
      EXPECT_EQ(BlockedSignals(worker), "\t0000000000000000");
    }
    kill(command, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(command, &status, 0), command);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(ReadFile(Path("filtered.tif")), kOldOutput);
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(ProcessesLeftAfterASecond(), 0);
  }
  EXPECT_GT(workers_seen, 0);
}

struct Stop {
  int signal;
  bool unnamed_files;  // false: the file system has no O_TMPFILE
};

void PrintTo(const Stop& stop, std::ostream* out) {
  *out << "signal " << stop.signal << (stop.unnamed_files ? "" : ", no O_TMPFILE");
}

class StoppedRunTest : public HostileStateTest, public testing::WithParamInterface<Stop> {};

TEST_P(StoppedRunTest, LeavesTheOldFileOrTheWholeNewOne) {
  const Stop stop = GetParam();
  if (!stop.unnamed_files && kSanitized) {
    GTEST_SKIP() << "the fault shim cannot be preloaded before AddressSanitizer's runtime";
  }
  if (!stop.unnamed_files) {
    StartIn(
        {std::string("--env=LD_PRELOAD=") + DORVIK_FAULT_SHIM, "--env=DORVIK_REFUSE_TMPFILE=1"});
  }
  // A book whose pages' loads, binarizations and encodings each take some
  // milliseconds.
  std::vector<BitmapHandle> pages;
  std::vector<TiffBookPage> book;
  for (unsigned k = 0; k < 4; ++k) {
    pages.push_back(MakePage(1200, 800, 5 + k));
    TiffBookPage page;
    page.picture = pages.back().get();
    book.push_back(page);
  }
  WriteFile(Path("book.tif"), MakeTiffBook(book).bytes);
  const std::vector<std::string> arguments = {"--all-pages", "book.tif", "3", "-0.2", "100", "155"};
  WriteFile(Path("filtered.tif"), kOldOutput);
  CommandResult whole = Run(arguments);
  ASSERT_EQ(whole.exit_status, 0);
  std::vector<BitmapHandle> written = LoadPages(Path("filtered.tif"));
  ASSERT_EQ(written.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_TRUE(IsPicture(written[k].get(), pages[k].get(),
                          ReferenceBinarize(pages[k].get(), 3, -0.2, 100, 155)))
        << "page " << k + 1;
  }
  const std::string new_output = ReadFile(Path("filtered.tif"));
  const std::vector<std::string> names = {"book.tif", "filtered.tif"};
  // Moments from the start to a little beyond the end of a whole run, and
  // more of them near its end, where the file is encoded and committed.
  std::vector<double> moments;
  for (int k = 0; k <= 40; ++k) moments.push_back(whole.seconds * 1.1 * k / 40);
  for (int k = 0; k < 10; ++k) moments.push_back(whole.seconds * (0.9 + 0.015 * k));
  // Long after the end even on a machine that has got busier meanwhile.
  moments.push_back(whole.seconds * 10 + 1);
  int old_kept = 0, new_written = 0;
  for (double seconds : moments) {
    SCOPED_TRACE(std::to_string(seconds * 1000) + " ms");
    WriteFile(Path("filtered.tif"), kOldOutput);
    CommandLimits limits;
    limits.stop_signal = stop.signal;
    limits.stop_after_seconds = seconds;
    CommandResult result = Run(arguments, limits);
    EXPECT_TRUE(result.exit_status == 0 || result.signal == stop.signal)
        << result.exit_status << " " << result.signal;
    EXPECT_EQ(ProcessesLeftAfterASecond(), 0);
    std::string left = ReadFile(Path("filtered.tif"));
    std::vector<std::string> listing = Listing();
    if (left == kOldOutput) {
      ++old_kept;
      EXPECT_NE(result.exit_status, 0);
    } else {
      ++new_written;
      EXPECT_TRUE(left == new_output) << "filtered.tif is neither the old file nor the new one";
    }
    if (listing != names && stop.signal == SIGKILL && listing.size() == 3) {
      // SIGKILL cannot be caught: it may leave one temporary file, by its
      // name this program's. An unnamed file has a name only from its link
      // under a temporary name to the rename over the old file, a window of
      // microseconds, and is whole then.
      std::string temporary = listing[0] == "book.tif" ? listing[1] : listing[0];
      EXPECT_EQ(temporary.rfind(kTemporaryPrefix, 0), 0u) << temporary;
      if (stop.unnamed_files) {
        EXPECT_EQ(ReadFile(Path(temporary)), new_output);
      }
      if (stop.unnamed_files) std::printf("killed inside the rename: %s left\n", temporary.c_str());
      std::remove(Path(temporary).c_str());
      listing = Listing();
    }
    EXPECT_EQ(listing, names);
  }
  // The moments must have covered both ends of the run.
  EXPECT_GT(old_kept, 0);
  EXPECT_GT(new_written, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedRunTest,
                         testing::Values(Stop{SIGKILL, true}, Stop{SIGTERM, true},
                                         Stop{SIGINT, true}, Stop{SIGKILL, false},
                                         Stop{SIGTERM, false}, Stop{SIGINT, false}),
                         [](const testing::TestParamInfo<Stop>& info) {
                           std::string name = info.param.signal == SIGKILL   ? "Kill"
                                              : info.param.signal == SIGTERM ? "Term"
                                                                             : "Interrupt";
                           return name + (info.param.unnamed_files ? "" : "WithNamedTemporary");
                         });

// The processes that work in directory and whose parent is not this
// process: the workers of the command that this process started.
std::vector<pid_t> FindWorkersIn(const std::string& directory) {
  std::vector<pid_t> found;
  DIR* processes = opendir("/proc");
  while (dirent* entry = readdir(processes)) {
    std::string process = std::string("/proc/") + entry->d_name;
    char target[4096];
    ssize_t length = readlink((process + "/cwd").c_str(), target, sizeof(target) - 1);
    if (length <= 0 || std::string(target, length) != directory) continue;
    // The parent is the fourth field of stat, after the name in parentheses.
    std::string stat = ReadFile(process + "/stat");
    size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    int parent = 0;
    if (std::sscanf(stat.c_str() + name_end + 1, " %*c %d", &parent) != 1) continue;
    if (parent != getpid()) found.push_back(std::atoi(entry->d_name));
  }
  closedir(processes);
  return found;
}

// One of them, or 0 when there is none.
pid_t FindWorkerIn(const std::string& directory) {
  std::vector<pid_t> found = FindWorkersIn(directory);
  return found.empty() ? 0 : found.back();
}

TEST_F(HostileStateTest, AWorkerKilledAtAnyMomentFailsTheLoad) {
  // The OOM killer picks the largest process, often the worker: killed while
  // it decodes, while it sends the page, or after its last record, it must
  // fail the load, with the not-found line and the old file, unless it had
  // sent its whole reply and exited already; a run never uses half a page.
  BitmapHandle page = MakePage(3000, 2000, 13);
  SavePng(page.get(), "page.png");
  const std::vector<std::string> arguments = {"page.png", "3", "-0.2", "100", "155"};
  CommandResult whole = Run(arguments);
  ASSERT_EQ(whole.exit_status, 0);
  ASSERT_TRUE(HoldsPicture(Path("filtered.tif"), page.get(),
                           ReferenceBinarize(page.get(), 3, -0.2, 100, 155)));
  const std::string new_output = ReadFile(Path("filtered.tif"));
  int killed = 0, failed = 0;
  for (int moment = 0; moment <= 24; ++moment) {
    double seconds = whole.seconds * 0.6 * moment / 24;
    SCOPED_TRACE(std::to_string(seconds * 1000) + " ms after the worker started");
    WriteFile(Path("filtered.tif"), kOldOutput);
    std::atomic<bool> ended(false);
    std::thread killer([&] {
      pid_t worker = 0;
      while (worker == 0 && !ended) worker = FindWorkerIn(directory_);
      if (worker == 0) return;
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      if (kill(worker, SIGKILL) == 0) ++killed;
    });
    CommandResult result = Run(arguments);
    ended = true;
    killer.join();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(ProcessesLeftAfterASecond(), 0);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"filtered.tif", "page.png"}));
    if (result.exit_status == 0) {
      EXPECT_EQ(result.output, "");
      EXPECT_TRUE(ReadFile(Path("filtered.tif")) == new_output) << "not the whole picture";
    } else {
      ++failed;
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.output, NotFound("page.png"));
      EXPECT_EQ(ReadFile(Path("filtered.tif")), kOldOutput);
    }
  }
  // Else the sweep never reached the worker alive.
  EXPECT_GT(killed, 0);
  EXPECT_GT(failed, 0);
}

TEST_F(HostileStateTest, AReaderThatIsGoneCostsOnlyTheLines) {
  // Standard output is a pipe whose reader has gone, as in "dorvik ... | true".
  BitmapHandle page = MakePage(40, 30, 6);
  SavePng(page.get(), "page.png");
  BitmapHandle cut = SaveCutJpeg(7);
  ASSERT_TRUE(cut);
  const std::string sigpipe = std::to_string(SIGPIPE);
  const struct {
    std::string input;
    bool ignore_broken_pipe;  // SIGPIPE inherited as ignored: writes fail with EPIPE
    FIBITMAP* picture;        // what a success writes, or null where the run fails
    bool must_succeed;        // false where a line is printed before the output is written
  } rows[] = {
      {"missing.png", false, nullptr, false}, {"missing.png", true, nullptr, false},
      {"page.png", false, page.get(), true},  {"page.png", true, page.get(), true},
      {"cut.jpg", false, cut.get(), false},   {"cut.jpg", true, cut.get(), true},
  };
  const std::vector<std::string> names = {"cut.jpg", "filtered.tif", "page.png"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input + (row.ignore_broken_pipe ? ", SIGPIPE ignored" : ""));
    std::vector<std::string> settings = {"--output-to-closed-pipe"};
    if (row.ignore_broken_pipe) settings.push_back("--ignore=" + sigpipe);
    StartIn(settings);
    WriteFile(Path("filtered.tif"), kOldOutput);
    CommandResult result = Run({row.input, "3", "0", "0", "255"});
    EXPECT_EQ(ProcessesLeftAfterASecond(), 0);
    EXPECT_EQ(Listing(), names);
    if (result.exit_status == 0) {
      ASSERT_NE(row.picture, nullptr);
      EXPECT_TRUE(HoldsPicture(Path("filtered.tif"), row.picture,
                               ReferenceBinarize(row.picture, 3, 0, 0, 255)));
      continue;
    }
    EXPECT_FALSE(row.must_succeed) << result.exit_status << " " << result.signal;
    EXPECT_EQ(ReadFile(Path("filtered.tif")), kOldOutput);
    if (row.picture != nullptr) {
      // Killed by its first line; a lost line is no reason to fail.
      EXPECT_EQ(result.signal, SIGPIPE);
    } else {
      EXPECT_TRUE((result.signal == SIGPIPE && !row.ignore_broken_pipe) || result.exit_status == 1)
          << result.exit_status << " " << result.signal;
    }
  }
}

TEST_F(HostileStateTest, FewDescriptorsNeverLetTheDecoderRunUnconfined) {
  // Standard input, output and error, the socket to the worker, and then one
  // file at a time: a run needs five descriptors. With fewer it must refuse
  // before decoding, never decode in the command itself, where the PSD sample
  // crashes the reader.
  BitmapHandle page = MakePage(40, 30, 8);
  SavePng(page.get(), "page.png");
  std::vector<bool> white = ReferenceBinarize(page.get(), 3, 0, 0, 255);
  CopyDamaged("truncated-rle.psd");
  const struct {
    std::string input;
    std::string failure;  // the line when the worker could start; empty for a success
  } inputs[] = {
      {"page.png", ""},
      {"truncated-rle.psd", NotFound("truncated-rle.psd")},
      {"missing.png", "\n*** PNG Format\nFreeImage_Load: failed to open file missing.png ***\n" +
                          NotFound("missing.png")},
  };
  const std::vector<std::string> names = {"filtered.tif", "page.png", "truncated-rle.psd"};
  for (int descriptors : {5, 4, 3}) {
    StartIn({"--open-files=" + std::to_string(descriptors)});
    for (const auto& input : inputs) {
      SCOPED_TRACE(input.input + " with " + std::to_string(descriptors) + " descriptors");
      WriteFile(Path("filtered.tif"), kOldOutput);
      CommandResult result = Run({input.input, "3", "0", "0", "255"});
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(Listing(), names);
      if (descriptors == 5 && input.failure.empty()) {
        EXPECT_EQ(result.exit_status, 0) << result.output;
      }
      if (result.exit_status == 0) {
        EXPECT_TRUE(input.failure.empty());
        EXPECT_EQ(result.output, "");
        EXPECT_TRUE(HoldsPicture(Path("filtered.tif"), page.get(), white));
        continue;
      }
      EXPECT_EQ(ReadFile(Path("filtered.tif")), kOldOutput);
      if (result.exit_status == 127 && descriptors == 3) {
        // The dynamic loader needs a fourth to open the command's libraries:
        // the command never started.
        EXPECT_EQ(result.output, "");
        EXPECT_NE(result.errors.find("error while loading shared libraries"), std::string::npos)
            << result.errors;
        continue;
      }
      EXPECT_EQ(result.exit_status, 1);
      if (descriptors == 5) {
        EXPECT_EQ(result.output, input.failure);
      } else {
        EXPECT_TRUE(result.output == kTooManyOpenFiles ||
                    (!input.failure.empty() && result.output == input.failure))
            << result.output;
      }
    }
  }
}

TEST_F(HostileStateTest, ClosedStandardDescriptorsNeverBecomeTheOutput) {
  // Started with standard input, output or error closed, the command's next
  // files would take their numbers, and its lines land in the picture.
  BitmapHandle page = MakePage(40, 30, 9);
  SavePng(page.get(), "page.png");
  BitmapHandle cut = SaveCutJpeg(10);
  ASSERT_TRUE(cut);
  const struct {
    std::vector<std::string> closed;
    std::vector<std::string> arguments;
    FIBITMAP* picture;  // null where the run fails
  } rows[] = {
      {{"--close=0"}, {"page.png", "3", "0", "0", "255"}, page.get()},
      // The JPEG reader's message goes to standard output, a mistyped number's
      // warning to standard error.
      {{"--close=1"}, {"cut.jpg", "3", "0", "0", "255"}, cut.get()},
      {{"--close=2"}, {"page.png", "3x", "0", "0", "255"}, page.get()},
      {{"--close=0", "--close=1", "--close=2"}, {"cut.jpg", "3x", "0", "0", "255"}, cut.get()},
      {{"--close=1"}, {"missing.png", "3", "0", "0", "255"}, nullptr},
      {{"--close=0", "--close=2"}, {"missing.png", "3", "0", "0", "255"}, nullptr},
  };
  for (const auto& row : rows) {
    std::string closed;
    for (const std::string& setting : row.closed) closed += setting + " ";
    SCOPED_TRACE(closed + row.arguments[0] + " " + row.arguments[1]);
    StartIn(row.closed);
    WriteFile(Path("filtered.tif"), kOldOutput);
    CommandResult result = Run(row.arguments);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"cut.jpg", "filtered.tif", "page.png"}));
    if (row.picture == nullptr) {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(ReadFile(Path("filtered.tif")), kOldOutput);
      if (row.closed[0] == "--close=0") {
        EXPECT_EQ(result.output,
                  "\n*** PNG Format\nFreeImage_Load: failed to open file missing.png ***\n" +
                      NotFound("missing.png"));
      }
    } else {
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_TRUE(HoldsPicture(Path("filtered.tif"), row.picture,
                               ReferenceBinarize(row.picture, 3, 0, 0, 255)));
    }
  }
}

TEST_F(HostileStateTest, DamagedSamplesEndWithinTheirLimits) {
  const struct {
    const char* name;
    const char* time_limit;
    double seconds;  // the run's wall time at most
  } samples[] = {
      // The reader dies with SIGSEGV.
      {"truncated-rle.psd", "--time-limit=20", 10},
      // The reader never returns: 2 s of CPU time, 4 s of wall time at most.
      {"truncated.xbm", "--time-limit=2", 8},
      // The reader takes many seconds over a header of garbage.
      {"garbage-header.pgm", "--time-limit=1", 6},
  };
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.name);
    CopyDamaged(sample.name);
    CommandResult result = RunFailing({sample.time_limit, sample.name, "3", "0", "0", "255"}, {});
    EXPECT_TRUE(EndsWith(result.output, NotFound(sample.name))) << result.output;
    EXPECT_LT(result.seconds, sample.seconds);
    std::remove(Path(sample.name).c_str());
  }
  // The TGA reader writes past a heap block and then returns its picture;
  // under the sanitizers the worker is stopped there instead.
  CopyDamaged("corrupt-rle.tga");
  std::string tga = ReadFile(Path("corrupt-rle.tga"));
  ASSERT_GE(tga.size(), 18u);
  uint32_t width = static_cast<uint8_t>(tga[12]) | static_cast<uint8_t>(tga[13]) << 8;
  uint32_t height = static_cast<uint8_t>(tga[14]) | static_cast<uint8_t>(tga[15]) << 8;
  WriteFile(Path("filtered.tif"), kOldOutput);
  CommandResult result = Run({"corrupt-rle.tga", "3", "0", "0", "255"});
  EXPECT_EQ(result.signal, 0);
  EXPECT_LT(result.seconds, 10);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"corrupt-rle.tga", "filtered.tif"}));
  if (result.exit_status == 0) {
    EXPECT_EQ(result.output, "");
    BitmapHandle written(FreeImage_Load(FIF_TIFF, Path("filtered.tif").c_str(), 0));
    ASSERT_TRUE(written);
    EXPECT_EQ(FreeImage_GetBPP(written.get()), 1u);
    EXPECT_EQ(FreeImage_GetWidth(written.get()), width);
    EXPECT_EQ(FreeImage_GetHeight(written.get()), height);
  } else {
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(EndsWith(result.output, NotFound("corrupt-rle.tga"))) << result.output;
    EXPECT_EQ(ReadFile(Path("filtered.tif")), kOldOutput);
  }
}

TEST_F(HostileStateTest, AReplacedOutputKeepsItsModeAndANewOneHasWhatTheUmaskLeavesOf0666) {
  BitmapHandle page = MakePage(12, 10, 11);
  SavePng(page.get(), "page.png");
  std::vector<bool> white = ReferenceBinarize(page.get(), 3, 0, 0, 255);
  for (bool unnamed_files : {true, false}) {
    if (!unnamed_files && kSanitized) {
      std::printf(
          "The named temporary file is not tried: the fault shim cannot be preloaded "
          "before AddressSanitizer's runtime.\n");
      continue;
    }
    for (mode_t umask_bits : {0000, 0022, 0077, 0777, 0135}) {
      for (bool replacing : {true, false}) {
        char trace[96];
        std::snprintf(trace, sizeof(trace), "umask %04o, %s, %s", umask_bits,
                      unnamed_files ? "unnamed file" : "named temporary file",
                      replacing ? "replacing" : "new");
        SCOPED_TRACE(trace);
        char octal[8];
        std::snprintf(octal, sizeof(octal), "%o", umask_bits);
        std::vector<std::string> settings = {std::string("--umask=") + octal};
        if (!unnamed_files) {
          settings.push_back(std::string("--env=LD_PRELOAD=") + DORVIK_FAULT_SHIM);
          settings.push_back("--env=DORVIK_REFUSE_TMPFILE=1");
        }
        StartIn(settings);
        std::remove(Path("filtered.tif").c_str());
        if (replacing) {
          // The old file's mode carries over, whatever the umask.
          WriteFile(Path("filtered.tif"), kOldOutput);
          chmod(Path("filtered.tif").c_str(), 0640);
        }
        CommandResult result = Run({"page.png", "3", "0", "0", "255"});
        EXPECT_EQ(result.exit_status, 0) << result.output;
        EXPECT_EQ(Listing(), (std::vector<std::string>{"filtered.tif", "page.png"}));
        struct stat status;
        ASSERT_EQ(stat(Path("filtered.tif").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, replacing ? 0640u : 0666u & ~umask_bits);
        // Readable whoever runs the tests.
        chmod(Path("filtered.tif").c_str(), 0600);
        EXPECT_TRUE(HoldsPicture(Path("filtered.tif"), page.get(), white));
      }
    }
  }
}

// Nine pages of sizes of their own, written byte by byte; page `refused`
// (counted from 0), when there is one, of 3 bits a sample, which FreeImage
// cannot open.
std::vector<BitmapHandle> WriteNinePages(const std::string& path, int refused) {
  std::vector<BitmapHandle> pages;
  std::vector<TiffBookPage> book;
  // The first page is large enough for the pages after it to be taken on
  // the decoders' lanes; the others are small.
  for (unsigned k = 0; k < 9; ++k) {
    pages.push_back(k == 0 ? MakePage(256, 256, 60) : MakePage(20 + 3 * k, 15 + k, 60 + k));
    TiffBookPage page;
    page.picture = pages.back().get();
    if (static_cast<int>(k) == refused) page.bits_per_sample = 3;
    book.push_back(page);
  }
  WriteFile(path, MakeTiffBook(book).bytes);
  return pages;
}

// Whether the file at path holds pages, each binarized with 5, -0.2, 10 and
// 240 as the reference says.
testing::AssertionResult HoldsBook(const std::string& path,
                                   const std::vector<BitmapHandle>& pages) {
  std::vector<BitmapHandle> written = LoadPages(path);
  if (written.size() != pages.size()) {
    return testing::AssertionFailure() << written.size() << " pages, not " << pages.size();
  }
  for (size_t k = 0; k < pages.size(); ++k) {
    testing::AssertionResult same = IsPicture(written[k].get(), pages[k].get(),
                                              ReferenceBinarize(pages[k].get(), 5, -0.2, 10, 240));
    if (!same) return same << " on page " << k + 1;
  }
  return testing::AssertionSuccess();
}

TEST_F(HostileStateTest, ABookOnSeveralDecodersIsTheSameBytesAsOnOne) {
  std::vector<BitmapHandle> pages = WriteNinePages(Path("book.tif"), -1);
  std::string first_output;
  for (const char* threads : {"1", "2", "4", "9"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    CommandResult result =
        Run({"--all-pages", "-j", threads, "book.tif", "5", "-0.2", "10", "240"});
    ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(HoldsBook(Path("filtered.tif"), pages));
    std::string output = ReadFile(Path("filtered.tif"));
    if (first_output.empty()) first_output = output;
    EXPECT_TRUE(output == first_output);
  }
}

TEST_F(HostileStateTest, ABookMakesDoWithTheDecodersItsDescriptorsAllow) {
  // Six descriptors: standard input, output and error, the first page's
  // socket and one decoder's, then the output's once the first page's
  // worker is gone. Four decoders asked for, one can start, and the book is
  // written as on one.
  std::vector<BitmapHandle> pages = WriteNinePages(Path("book.tif"), -1);
  StartIn({"--open-files=6"});
  CommandResult result = Run({"--all-pages", "-j", "4", "book.tif", "5", "-0.2", "10", "240"});
  ASSERT_EQ(result.exit_status, 0) << result.output << result.errors;
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(HoldsBook(Path("filtered.tif"), pages));
}

TEST_F(HostileStateTest, APageThatFailsInABookOnSeveralDecodersFailsTheRunAsOnOne) {
  // Page 6 is the second of its decoder's run on two and on four decoders,
  // the fifth on one.
  WriteNinePages(Path("book.tif"), 5);
  CommandResult on_one;
  for (const char* threads : {"1", "2", "4"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    CommandResult result =
        RunFailing({"--all-pages", "-j", threads, "book.tif", "5", "-0.2", "10", "240"});
    EXPECT_TRUE(EndsWith(result.output, NotFound("book.tif"))) << result.output;
    EXPECT_NE(result.output.find("bitspersample = 3"), std::string::npos) << result.output;
    EXPECT_NE(result.errors.find("dorvik: \"book.tif\" page 6: damaged, or "), std::string::npos)
        << result.errors;
    if (threads[0] == '1') on_one = result;
    EXPECT_EQ(result.output, on_one.output);
    EXPECT_EQ(result.errors, on_one.errors);
    EXPECT_EQ(ProcessesLeftAfterASecond(), 0);
  }
}

TEST_F(HostileStateTest, APageRefusedInABookOnSeveralDecodersEndsTheRunWithTheLinesOfOne) {
  // Page 3 has a palette that is not the grey ramp, which is warned about as
  // it is decided; page 6 is 1-bit, which the gate refuses. The pages after
  // it are decoded, decided and coded by the decoders' lanes before page 6
  // is taken, and must leave no line.
  std::vector<BitmapHandle> pictures;
  std::vector<TiffBookPage> book;
  std::vector<uint16_t> reversed(768);
  for (int k = 0; k < 768; ++k) reversed[k] = static_cast<uint16_t>((255 - k % 256) * 257);
  for (unsigned k = 0; k < 9; ++k) {
    pictures.push_back(k == 0 ? MakePage(256, 256, 60) : MakePage(20 + 3 * k, 15 + k, 60 + k));
    TiffBookPage page;
    page.picture = pictures.back().get();
    if (k == 2) page.colour_map = reversed.data();
    if (k == 5) page.bits_per_sample = 1;
    book.push_back(page);
  }
  WriteFile(Path("book.tif"), MakeTiffBook(book).bytes);
  CommandResult on_one;
  for (const char* threads : {"1", "2", "3", "4", "9"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    CommandResult result =
        RunFailing({"--all-pages", "-j", threads, "book.tif", "5", "-0.2", "10", "240"});
    size_t palette = result.errors.find("dorvik: \"book.tif\" page 3 has a palette");
    size_t refused = result.errors.find("dorvik: \"book.tif\" page 6 is ");
    EXPECT_NE(palette, std::string::npos) << result.errors;
    EXPECT_NE(refused, std::string::npos) << result.errors;
    EXPECT_LT(palette, refused) << result.errors;
    for (const char* later : {"page 7", "page 8", "page 9"}) {
      EXPECT_EQ(result.errors.find(later), std::string::npos) << result.errors;
    }
    if (threads[0] == '1') on_one = result;
    EXPECT_EQ(result.output, on_one.output);
    EXPECT_EQ(result.errors, on_one.errors);
    EXPECT_EQ(ProcessesLeftAfterASecond(), 0);
  }
}

TEST_F(HostileStateTest, AWorkerKilledAtAnyMomentEndsInTheOutputOrACleanFailure) {
  if (kSanitized) {
    GTEST_SKIP() << "the fault shim replaces malloc, and AddressSanitizer's allocator cannot be "
                    "replaced";
  }
  std::vector<BitmapHandle> pages = WriteNinePages(Path("book.tif"), -1);
  // Each page costs its decoder 50 ms, so that the run lasts half a second
  // and more on any number of decoders.
  StartIn(
      {std::string("--env=LD_PRELOAD=") + DORVIK_FAULT_SHIM, "--env=DORVIK_PAGE_CPU_SECONDS=0.05"});
  std::mt19937 random(26);
  int written = 0, failed = 0;
  for (int round = 0; round < 8; ++round) {
    int delay_ms = std::uniform_int_distribution<int>(0, 600)(random);
    const char* threads = round % 2 == 0 ? "1" : "4";
    SCOPED_TRACE(std::string("-j ") + threads + ", a worker killed after " +
                 std::to_string(delay_ms) + " ms");
    std::remove(Path("filtered.tif").c_str());
    std::atomic<bool> done(false);
    std::thread killer([&] {
      auto start = std::chrono::steady_clock::now();
      while (!done &&
             std::chrono::steady_clock::now() - start < std::chrono::milliseconds(delay_ms)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::vector<pid_t> workers = FindWorkersIn(directory_);
      if (!workers.empty()) kill(workers[random() % workers.size()], SIGKILL);
    });
    CommandResult result =
        Run({"--all-pages", "-j", threads, "book.tif", "5", "-0.2", "10", "240"});
    done = true;
    killer.join();
    EXPECT_EQ(result.signal, 0);
    if (result.exit_status == 0) {
      ++written;
      EXPECT_TRUE(HoldsBook(Path("filtered.tif"), pages));
    } else {
      ++failed;
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.output, NotFound("book.tif"));
      // Killed while it decoded, the decoder crashed; while the command read
      // it, its reply ended early.
      EXPECT_TRUE(result.errors.find(": the decoder crashed (SIGKILL)\n") != std::string::npos ||
                  result.errors.find(": the decoder ended before its reply was complete\n") !=
                      std::string::npos)
          << result.errors;
      EXPECT_EQ(Listing(), std::vector<std::string>{"book.tif"});
    }
    EXPECT_EQ(ProcessesLeftAfterASecond(), 0);
  }
  // Else the delays missed every worker, or none ever finished.
  EXPECT_GT(failed, 0);
}

TEST_F(HostileStateTest, AWorkerThatIsRefusedTheNullDeviceSaysSo) {
  if (kSanitized) {
    GTEST_SKIP() << "the fault shim cannot be preloaded before AddressSanitizer's runtime";
  }
  // The fault shim refuses the worker /dev/null as the test below does it
  // for real, where a mount namespace can be had.
  BitmapHandle page = MakePage(30, 20, 70);
  SavePng(page.get(), "page.png");
  StartIn(
      {std::string("--env=LD_PRELOAD=") + DORVIK_FAULT_SHIM, "--env=DORVIK_REFUSE_NULL_DEVICE=1"});
  ExpectFailure(
      {"page.png", "5", "0.1", "0", "255"}, NotFound("page.png"),
      "dorvik: \"page.png\": the decoder cannot open /dev/null for reading and writing\n");
}

TEST_F(HostileStateTest, AWorkerThatCannotOpenTheNullDeviceSaysSo) {
  // A read-only file in place of /dev/null, in a mount namespace of the
  // command's own: root too cannot open it for writing.
  BitmapHandle page = MakePage(30, 20, 70);
  SavePng(page.get(), "page.png");
  WriteFile(Path("null"), "");
  pid_t command = fork();
  ASSERT_GE(command, 0);
  if (command == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(Path("null").c_str(), "/dev/null", nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, "/dev/null", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      _exit(125);
    }
    int output = open(Path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errors = open(Path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (output < 0 || errors < 0 || dup2(output, 1) != 1 || dup2(errors, 2) != 2 ||
        chdir(directory_.c_str()) != 0) {
      _exit(126);
    }
    execl(DORVIK_BINARY, DORVIK_BINARY, "page.png", "5", "0.1", "0", "255", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(command, &status, 0), command);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 125) GTEST_SKIP() << "no mount namespace here (needs root)";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFile(Path("stdout")), NotFound("page.png"));
  EXPECT_EQ(ReadFile(Path("stderr")),
            "dorvik: \"page.png\": the decoder cannot open /dev/null for reading and writing\n");
  EXPECT_FALSE(std::ifstream(Path("filtered.tif")).good());
}

TEST_F(HostileStateTest, MemoryThatRunsOutInTheWorkerIsNeverACrash) {
  if (kSanitized) {
    GTEST_SKIP() << "the fault shim replaces operator new, and AddressSanitizer's cannot be "
                    "replaced";
  }
  // Each directory has a tag of its own that libtiff warns of, kept while
  // the worker reads the chain; each allocation of the worker's own code in
  // turn finds no memory (FreeImage's own are not this program's to mend).
  std::vector<BitmapHandle> pages;
  std::vector<TiffBookPage> book;
  for (unsigned k = 0; k < 3; ++k) {
    pages.push_back(MakePage(20 + k, 15, 80 + k));
    TiffBookPage page;
    page.picture = pages.back().get();
    page.extra_tag = static_cast<uint16_t>(40000 + k);
    book.push_back(page);
  }
  WriteFile(Path("book.tif"), MakeTiffBook(book).bytes);
  int failed = 0;
  for (int allocation = 1; allocation <= 12; ++allocation) {
    SCOPED_TRACE("allocation " + std::to_string(allocation) + " in each worker");
    StartIn({std::string("--env=LD_PRELOAD=") + DORVIK_FAULT_SHIM,
             "--env=DORVIK_FAIL_WORKER_OWN=" + std::to_string(allocation)});
    std::remove(Path("filtered.tif").c_str());
    CommandResult result = Run({"--all-pages", "book.tif", "5", "-0.2", "10", "240"});
    EXPECT_EQ(result.errors.find("crashed"), std::string::npos) << result.errors;
    if (result.exit_status == 0) {
      EXPECT_TRUE(HoldsBook(Path("filtered.tif"), pages));
    } else {
      ++failed;
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.output, "Not enough memory.\n") << result.errors;
      EXPECT_EQ(Listing(), std::vector<std::string>{"book.tif"});
    }
  }
  // Else the shim failed nothing.
  EXPECT_GT(failed, 0);
}

}  // namespace
