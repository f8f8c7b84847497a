// The output file's failures, each with the errno that names its reason, and
// a file replaced by a new one before it is committed.
#include "cli/output/output_file.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace {

// Every test works in a fresh directory of its own, so a listing of it shows just what the calls
// left behind, a stray temporary file included.
class OutputFileTest : public testing::Test {
 protected:
  void SetUp() override { directory_ = MakeTemporaryDirectory(); }
  void TearDown() override { RemoveTree(directory_); }

  std::string Path(const std::string& name) const { return directory_ + "/" + name; }

  // The names are sorted because readdir gives them in no fixed order. A directory that cannot be
  // opened yields the same empty list as an empty one.
  std::vector<std::string> Listing(const std::string& name = "") const {
    std::vector<std::string> names;
    DIR* listing = opendir((directory_ + "/" + name).c_str());
    if (listing == nullptr) return names;
    while (dirent* entry = readdir(listing)) {
      std::string entry_name = entry->d_name;
      if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string directory_;
};

void WriteAll(int descriptor, const std::string& text) {
  ASSERT_EQ(write(descriptor, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// The errno CreateOutputFile gives for path, run as a user without any
// privilege (root may write into any directory), or 0 when it succeeds.
int CreateErrorUnprivileged(const std::string& path) {
  // The privileges are dropped in a child, since the test process could not take them back. The
  // child leaves by _exit, so it neither runs the parent's exit handlers nor flushes its copied
  // buffers.
  pid_t child = fork();
  if (child == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused. 255 marks a
    // failed drop.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(255);
    OutputFile file;
    int error = 0;
    bool created = CreateOutputFile(path.c_str(), &file, &error);
    if (created) DiscardOutputFile(&file);
    _exit(created ? 0 : error);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal gives -1, which matches no errno.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(OutputFileTest, AFileThatCannotBeCreatedSaysWhy) {
  ASSERT_EQ(mkdir(Path("directory").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("read-only").c_str(), 0555), 0);
  // Other users must be able to pass through this directory, or the unprivileged child would get
  // its EACCES here and never reach read-only.
  chmod(directory_.c_str(), 0755);
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {Path("missing/out.tif"), ENOENT},
      {Path("directory"), EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    OutputFile file;
    int error = 0;
    EXPECT_FALSE(CreateOutputFile(c.path.c_str(), &file, &error));
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(CreateErrorUnprivileged(Path("read-only/out.tif")), EACCES);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"directory", "read-only"}));
  EXPECT_TRUE(Listing("read-only").empty());
}

TEST_F(OutputFileTest, ACommitThatFailsSaysWhyAndLeavesNothing) {
  // The directory is removed, or a directory or a FIFO takes the name, after
  // the file was created.
  ASSERT_EQ(mkdir(Path("gone").c_str(), 0755), 0);
  OutputFile file;
  int error = 0;
  ASSERT_TRUE(CreateOutputFile(Path("gone/out.tif").c_str(), &file, &error));
  WriteAll(file.descriptor, "data");
  // rmdir succeeds on an empty directory alone, so this also shows that the uncommitted file has
  // no name there yet.
  ASSERT_EQ(rmdir(Path("gone").c_str()), 0);
  EXPECT_FALSE(CommitOutputFile(&file, &error));
  EXPECT_EQ(error, ENOENT);

  const struct {
    const char* what;
    int (*take_name)(const char* path);
    mode_t type;
    int error;
  } takers[] = {
      {"a directory", [](const char* path) { return mkdir(path, 0755); }, S_IFDIR, EISDIR},
      {"a FIFO", [](const char* path) { return mkfifo(path, 0644); }, S_IFIFO, EEXIST},
  };
  for (const auto& taker : takers) {
    SCOPED_TRACE(taker.what);
    OutputFile taken;
    ASSERT_TRUE(CreateOutputFile(Path("out.tif").c_str(), &taken, &error));
    WriteAll(taken.descriptor, "data");
    ASSERT_EQ(taker.take_name(Path("out.tif").c_str()), 0);
    // Cleared so that an errno left by the previous commit cannot pass for this one's.
    error = 0;
    EXPECT_FALSE(CommitOutputFile(&taken, &error));
    EXPECT_EQ(error, taker.error);
    struct stat after;
    // lstat looks at the name itself: the failed commit must leave the directory or FIFO that took
    // it.
    ASSERT_EQ(lstat(Path("out.tif").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, taker.type);
    EXPECT_EQ(Listing(), std::vector<std::string>{"out.tif"});
    if (taker.type == S_IFDIR) {
      EXPECT_TRUE(Listing("out.tif").empty());
    }
    // remove deletes an empty directory as well as a FIFO, which frees the name for the next
    // round.
    ASSERT_EQ(remove(Path("out.tif").c_str()), 0);
  }
}

TEST_F(OutputFileTest, AReplacedFileCommitsOnlyWhatWasWrittenAfterTheReplacement) {
  WriteFile(Path("out.tif"), "old");
  OutputFile file;
  int error = 0;
  ASSERT_TRUE(CreateOutputFile(Path("out.tif").c_str(), &file, &error));
  int first = file.descriptor;
  WriteAll(first, "first file");
  // The stream copies from its own duplicate of the first descriptor.
  int duplicate = dup(first);
  int second = ReplaceOutputFile(&file, &error);
  ASSERT_GE(second, 0);
  EXPECT_EQ(file.descriptor, second);
  char copied[10] = {};
  // The duplicate shares its offset with the first descriptor, which the write left at 10, so a
  // plain read would find the end of the file; pread starts at 0 regardless.
  EXPECT_EQ(pread(duplicate, copied, sizeof(copied), 0), 10);
  EXPECT_EQ(std::string(copied, sizeof(copied)), "first file");
  close(duplicate);
  WriteAll(second, "second");
  // Up to the commit the name still leads to the old file.
  EXPECT_EQ(ReadFile(Path("out.tif")), "old");
  ASSERT_TRUE(CommitOutputFile(&file, &error));
  EXPECT_EQ(ReadFile(Path("out.tif")), "second");
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.tif"});
}

}  // namespace
