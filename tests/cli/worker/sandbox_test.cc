// The worker's sandbox: inside it a process can still read the files it
// opened before and write to its own descriptors, and is refused everything
// else, opening any file first of all.
#include "cli/worker/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/run_command.h"

namespace {

// Runs attempt() in a sandboxed child; returns the child's exit status, or
// -1 when the child did not exit normally.
template <typename Attempt>
int InSandbox(int channel_descriptor, Attempt attempt) {
  // Each attempt gets a child of its own, which enters the sandbox after the fork, so the test
  // process stays unrestricted and can prepare and check files.
  pid_t child = fork();
  if (child == 0) {
    // 99 is none of the values that the attempts return, so a sandbox that could not be entered is
    // not mistaken for a result of theirs.
    if (EnterSandbox(channel_descriptor) != SandboxOutcome::kEntered) _exit(99);
    // _exit skips the exit handlers and the buffered output inherited from the test process, which
    // would otherwise run or be printed a second time.
    _exit(attempt());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal gives -1, so a call that kills the process does not count as a
  // refusal: the tests expect the call to return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 when the call failed with EPERM, 1 when it succeeded, 2 for another error.
int Refused(long result) {
  // errno is read directly after the attempt, with no call between that could change it. Any error
  // but EPERM, such as ENOENT, gives 2 and fails the test, because it does not show that the
  // sandbox refused.
  if (result >= 0) return 1;
  return errno == EPERM ? 0 : 2;
}

// Every test starts with a new directory holding one readable file and two files open for writing,
// which the children inherit across the fork.
class Sandbox : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = MakeTemporaryDirectory();
    WriteFile(directory_ + "/input", "readable");
    output_ = open((directory_ + "/output").c_str(), O_RDWR | O_CREAT, 0600);
    other_ = open((directory_ + "/other").c_str(), O_RDWR | O_CREAT, 0600);
  }
  void TearDown() override {
    close(output_);
    close(other_);
    RemoveTree(directory_);
  }
  std::string directory_;
  int output_ = -1;  // stands for the channel
  int other_ = -1;   // any other descriptor open for writing
};

TEST_F(Sandbox, AllowsReadingAndTheOwnDescriptors) {
  // It has to be opened before InSandbox, since the child can use an inherited descriptor but may
  // not open a file itself.
  int file = open((directory_ + "/input").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  EXPECT_EQ(InSandbox(output_,
                      [&] {
                        char bytes[8];
                        struct stat status;
                        // The size is that of "readable", the 8 bytes written in SetUp. Each step
                        // returns its own number on failure, so the exit status tells which one
                        // was refused.
                        if (fstat(file, &status) != 0 || status.st_size != 8) return 3;
                        if (read(file, bytes, 8) != 8 || lseek(file, 0, SEEK_SET) != 0) return 1;
                        if (write(output_, "tiff", 4) != 4) return 2;
                        return 0;
                      }),
            0);
  close(file);
  // Reading the file back shows that the bytes arrived, and not merely that write reported
  // success.
  EXPECT_EQ(ReadFile(directory_ + "/output"), "tiff");
}

TEST_F(Sandbox, RefusesFilesProcessesAndNetwork) {
  std::string input = directory_ + "/input";
  std::string fresh = directory_ + "/fresh";
  const struct {
    const char* what;
    // A plain function pointer, so the lambdas capture nothing and get the paths and the
    // descriptor as arguments.
    long (*attempt)(const std::string& input, const std::string& fresh, int other);
  } attempts[] = {
      {"write to standard output",
       [](const std::string&, const std::string&, int) -> long {
         // Writing zero bytes leaves the test's output untouched should the call be let through.
         return write(STDOUT_FILENO, "", 0);
       }},
      {"write to another open file",
       [](const std::string&, const std::string&, int other) -> long {
         // This file is opened in the same way as the channel, so only the descriptor tells an
         // allowed write from a refused one.
         return write(other, "x", 1);
       }},
      {"raise its own limits",
       [](const std::string&, const std::string&, int) -> long {
         rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
         return setrlimit(RLIMIT_CPU, &unlimited);
       }},
      {"open a file for reading",
       [](const std::string& input, const std::string&, int) -> long {
         return open(input.c_str(), O_RDONLY);
       }},
      {"open a file for reading with openat",
       [](const std::string& input, const std::string&, int) -> long {
         return syscall(SYS_openat, AT_FDCWD, input.c_str(), O_RDONLY);
       }},
      {"open a file for reading with openat2",
       [](const std::string& input, const std::string&, int) -> long {
         open_how how = {};
         how.flags = O_RDONLY;
         // openat2 takes its flags from a structure in memory and has a call number of its own, so
         // it is tried apart from openat.
         return syscall(SYS_openat2, AT_FDCWD, input.c_str(), &how, sizeof(how));
       }},
      {"open a file by its handle",
       [](const std::string&, const std::string&, int) -> long {
         char handle[sizeof(file_handle) + 128] = {};
         reinterpret_cast<file_handle*>(handle)->handle_bytes = 128;
         return syscall(SYS_open_by_handle_at, AT_FDCWD, handle, O_RDONLY);
       }},
      {"ask after a file by its name",
       [](const std::string& input, const std::string&, int) -> long {
         return access(input.c_str(), R_OK);
       }},
      {"create a file with creat",
       [](const std::string&, const std::string& fresh, int) -> long {
         // This goes by the call number, and SYS_creat exists only on some architectures, x86-64
         // among them.
         return syscall(SYS_creat, fresh.c_str(), 0600);
       }},
      {"create a file",
       [](const std::string&, const std::string& fresh, int) -> long {
         return open(fresh.c_str(), O_WRONLY | O_CREAT, 0600);
       }},
      {"open a file for writing",
       [](const std::string& input, const std::string&, int) -> long {
         return open(input.c_str(), O_RDWR);
       }},
      {"truncate a file",
       [](const std::string& input, const std::string&, int) -> long {
         // The access mode is read-only and yet the call would empty the file, so looking at the
         // mode alone would not recognise it as a change.
         return open(input.c_str(), O_RDONLY | O_TRUNC);
       }},
      {"remove a file",
       [](const std::string& input, const std::string&, int) -> long {
         return unlink(input.c_str());
       }},
      {"rename a file",
       [](const std::string& input, const std::string& fresh, int) -> long {
         return rename(input.c_str(), fresh.c_str());
       }},
      {"make a directory",
       [](const std::string&, const std::string& fresh, int) -> long {
         return mkdir(fresh.c_str(), 0700);
       }},
      {"run a program",
       [](const std::string&, const std::string&, int) -> long {
         char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
         return execv("/bin/true", argv);
       }},
      {"start a process",
       [](const std::string&, const std::string&, int) -> long { return fork(); }},
      {"open a socket",
       [](const std::string&, const std::string&, int) -> long {
         return socket(AF_INET, SOCK_STREAM, 0);
       }},
      {"signal another process",
       [](const std::string&, const std::string&, int) -> long { return kill(getppid(), 0); }},
  };
  for (const auto& a : attempts) {
    // The attempts share the same two paths, so one that got through could alter what a later one
    // finds. The message names the attempt that was not refused.
    EXPECT_EQ(InSandbox(output_, [&] { return Refused(a.attempt(input, fresh, other_)); }), 0)
        << a.what;
  }
  // These checks run outside the sandbox after all attempts: the input still has its name and
  // contents, and nothing was created, renamed or made at the fresh path.
  EXPECT_EQ(ReadFile(input), "readable");
  EXPECT_EQ(access(fresh.c_str(), F_OK), -1);
}

}  // namespace
