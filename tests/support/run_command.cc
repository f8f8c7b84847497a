// RunCommand and the temporary-directory helpers of the end-to-end tests.
#include "support/run_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The program's path as execv wants it: a name without a slash is looked up
// on PATH here, before the fork, since the child may only make calls that are
// safe after a fork in a process with threads.
std::string FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return program;
}

}  // namespace

CommandResult RunCommand(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, const CommandLimits& limits) {
  CommandResult result = {-1, 0, "", "", 0};
  std::string output_path = directory + "/../stdout-" + std::to_string(getpid());
  std::string error_path = output_path + ".err";
  // Everything the child needs is made here: between fork and exec it may
  // not allocate, since another thread of the test (a killer thread scanning
  // /proc, say) can hold the allocator's lock at the moment of the fork.
  std::string executable = FindProgram(program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  rlimit address_space = {static_cast<rlim_t>(limits.address_space_bytes),
                          static_cast<rlim_t>(limits.address_space_bytes)};
  rlimit file_size = {static_cast<rlim_t>(limits.file_size_bytes),
                      static_cast<rlim_t>(limits.file_size_bytes)};
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || chdir(directory.c_str()) != 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    if (limits.address_space_bytes > 0) setrlimit(RLIMIT_AS, &address_space);
    if (limits.file_size_bytes > 0) {
      signal(SIGXFSZ, limits.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
      setrlimit(RLIMIT_FSIZE, &file_size);
    }
    execv(executable.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (limits.stop_signal != 0) {
    // Poll until it is time to send the signal, unless the command ends first;
    // every millisecond, so that the signal comes within one of its moment.
    bool ended = false;
    while (!ended &&
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
               limits.stop_after_seconds) {
      ended = waitpid(child, &status, WNOHANG) == child;
      if (!ended) usleep(1000);
    }
    if (!ended) kill(child, limits.stop_signal);
    if (!ended) waitpid(child, &status, 0);
  } else {
    waitpid(child, &status, 0);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.output = ReadFile(output_path);
  result.errors = ReadFile(error_path);
  unlink(output_path.c_str());
  unlink(error_path.c_str());
  return result;
}

std::string MakeTemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/dorvik-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // One more level, so that RunCommand's output files beside the working
  // directory stay inside the test's own tree.
  std::string outer = mkdtemp(buffer.data());
  std::string inner = outer + "/work";
  mkdir(inner.c_str(), 0700);
  return inner;
}

void RemoveTree(const std::string& path) {
  std::string outer = path.substr(0, path.rfind('/'));
  std::string command = "rm -rf '" + outer + "'";
  if (std::system(command.c_str()) != 0) return;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << contents;
}
