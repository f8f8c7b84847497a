// Runs the built dorvik binary as a user would, in a directory of the test's
// choosing, and collects its exit status and standard output.
#ifndef DORVIK_TESTS_SUPPORT_RUN_COMMAND_H_
#define DORVIK_TESTS_SUPPORT_RUN_COMMAND_H_

#include <string>
#include <vector>

struct CommandResult {
  int exit_status;     // -1 when the process did not exit normally
  int signal;          // the signal that ended it, or 0
  std::string output;  // everything it wrote to standard output
  std::string errors;  // everything it wrote to standard error
  double seconds;      // wall time
};

struct CommandLimits {
  long address_space_bytes = 0;         // RLIMIT_AS, 0 for none
  long file_size_bytes = 0;             // RLIMIT_FSIZE, 0 for none
  bool ignore_file_size_signal = true;  // SIGXFSZ ignored: writes fail with EFBIG
  int stop_signal = 0;                  // sent to the command after stop_after_seconds
  double stop_after_seconds = 0;
};

// Runs program with arguments (not including argv[0]) in directory.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, const CommandLimits& limits = {});

// A new empty directory under the system's temporary directory; removed with
// everything in it by RemoveTree.
std::string MakeTemporaryDirectory();
void RemoveTree(const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);

#endif  // DORVIK_TESTS_SUPPORT_RUN_COMMAND_H_
