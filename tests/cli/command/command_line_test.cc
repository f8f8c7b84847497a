// ReadCommandLine on a table of calls: when five arguments are the plain form
// and when they are read with options, decided by what exists in the working
// directory.
#include "cli/command/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_command.h"

namespace {

class CommandLineTest : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = MakeTemporaryDirectory();
    ASSERT_NE(getcwd(previous_, sizeof(previous_)), nullptr);
    ASSERT_EQ(chdir(directory_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(previous_), 0);
    RemoveTree(directory_);
  }

  CommandLineOutcome Read(const std::vector<std::string>& words, CommandLine* command_line) {
    arguments_ = {"dorvik"};
    arguments_.insert(arguments_.end(), words.begin(), words.end());
    pointers_.clear();
    for (std::string& argument : arguments_) pointers_.push_back(&argument[0]);
    pointers_.push_back(nullptr);
    return ReadCommandLine(static_cast<int>(arguments_.size()), pointers_.data(), command_line);
  }

  std::string directory_;
  char previous_[4096];
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
};

enum class Exists { kNothing, kFile, kDirectory, kDanglingLink };

// What a reading of the command line means, in a few words: "help",
// "version", "usage", "plain INPUT REGION_SIZE" or "options [auto] -o OUTPUT
// -j THREADS [strict] INPUT".
std::string Meaning(CommandLineOutcome outcome, const CommandLine& command_line) {
  if (outcome == CommandLineOutcome::kHelp) return "help";
  if (outcome == CommandLineOutcome::kVersion) return "version";
  if (outcome == CommandLineOutcome::kUsageError) return "usage";
  if (command_line.five_arguments) {
    return std::string("plain ") + command_line.input_file + " " + command_line.region_size_text;
  }
  std::string meaning = "options";
  if (command_line.auto_parameters) meaning += command_line.grey ? " auto" : " auto-not-grey";
  meaning += std::string(" -o ") + command_line.output_file;
  meaning += " -j " + std::to_string(command_line.thread_count);
  if (command_line.strict) meaning += " strict";
  return meaning + " " + command_line.input_file;
}

TEST_F(CommandLineTest, FiveArgumentsAreThePlainFormUnlessTheyCanOnlyMeanOptions) {
  const struct {
    std::vector<std::string> words;
    Exists first_word;  // what the working directory holds under that name
    std::string meaning;
  } cases[] = {
      // Not an option: the plain form, existing or not.
      {{"-x.png", "3", "0", "0", "255"}, Exists::kNothing, "plain -x.png 3"},
      {{"-x.png", "3", "0", "0", "255"}, Exists::kFile, "plain -x.png 3"},
      {{"page.png", "131", "-1.4", "0", "170"}, Exists::kNothing, "plain page.png 131"},
      // "--" ends the options but is none, and an ambiguous prefix is none.
      {{"--", "--auto", "-o", "a.tif", "scan.jpg"}, Exists::kNothing, "plain -- --auto"},
      {{"--a", "131", "-1.4", "0", "170"}, Exists::kNothing, "plain --a 131"},
      // An option that names nothing: the options, in any number.
      {{"--auto", "--strict", "-o", "a.tif", "scan.jpg"},
       Exists::kNothing,
       "options auto -o a.tif -j 0 strict scan.jpg"},
      {{"--auto", "-j1", "-o", "a.tif", "scan.jpg"},
       Exists::kNothing,
       "options auto -o a.tif -j 1 scan.jpg"},
      {{"--auto", "-o", "a.tif", "--", "scan.jpg"},
       Exists::kNothing,
       "options auto -o a.tif -j 0 scan.jpg"},
      {{"--auto", "--orient", "-o", "r.tif", "rot.jpg"},
       Exists::kNothing,
       "options auto -o r.tif -j 0 rot.jpg"},
      {{"-j1", "--auto", "-o", "a.tif", "scan.jpg"},
       Exists::kNothing,
       "options auto -o a.tif -j 1 scan.jpg"},
      {{"--output=x.tif", "--auto", "--strict", "-j2", "scan.jpg"},
       Exists::kNothing,
       "options auto -o x.tif -j 2 strict scan.jpg"},
      {{"--out=x.tif", "--au", "--st", "-j2", "scan.jpg"},
       Exists::kNothing,
       "options auto -o x.tif -j 2 strict scan.jpg"},
      {{"--gr", "-ofoo.tif", "page.png", "5", "0.1"}, Exists::kNothing, "usage"},
      {{"-ofoo.tif", "page.png", "5", "0.1", "0"}, Exists::kNothing, "usage"},
      {{"-h", "5", "0.1", "0", "255"}, Exists::kNothing, "help"},
      {{"--version", "5", "0.1", "0", "255"}, Exists::kNothing, "version"},
      // The same words when lstat finds the first: the plain form, as before.
      {{"--auto", "--strict", "-o", "a.tif", "scan.jpg"}, Exists::kFile, "plain --auto --strict"},
      {{"-ofoo.tif", "page.png", "5", "0.1", "0"}, Exists::kDirectory, "plain -ofoo.tif page.png"},
      {{"-h", "5", "0.1", "0", "255"}, Exists::kDanglingLink, "plain -h 5"},
      // Other counts are read with options whatever exists, as before.
      {{"--auto", "-o", "a.tif", "scan.jpg"}, Exists::kFile, "options auto -o a.tif -j 0 scan.jpg"},
      {{"-o", "x.tif", "--", "-x.png", "5", "0.1", "0", "255"},
       Exists::kNothing,
       "options -o x.tif -j 0 -x.png"},
  };
  for (const auto& c : cases) {
    std::string call;
    for (const std::string& word : c.words) call += " " + word;
    SCOPED_TRACE(call + " with " + std::to_string(static_cast<int>(c.first_word)));
    const std::string& name = c.words[0];
    if (c.first_word == Exists::kFile) WriteFile(name, "");
    if (c.first_word == Exists::kDirectory) {
      ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
    } else if (c.first_word == Exists::kDanglingLink) {
      ASSERT_EQ(symlink("nowhere", name.c_str()), 0);
    }
    CommandLine command_line;
    CommandLineOutcome outcome = Read(c.words, &command_line);
    EXPECT_EQ(Meaning(outcome, command_line), c.meaning);
    if (c.first_word == Exists::kDirectory) {
      ASSERT_EQ(rmdir(name.c_str()), 0);
    } else if (c.first_word != Exists::kNothing) {
      ASSERT_EQ(unlink(name.c_str()), 0);
    }
  }
}

}  // namespace
