// DecodeInWorker: socket, fork, watchdog, reaping and the verdict.
#include "cli/supervisor.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace {

// Runs the decoder in a forked child and decides whether its reply counts. DecodeInWorker derives
// the limits from the input's size, forks with a socket pair between the two processes, reads the
// reply until a deadline and then reaps the child. The same deadline governs both the reading and
// the reaping. Pages are kept only if the reply is complete and the child exits with status 0.
constexpr uint64_t kDefaultMemoryFloorBytes = 3ULL << 30;
constexpr uint64_t kMemoryPerInputByte = 256;
constexpr uint64_t kCpuSecondsPerInputMebibyte = 2;

// A file that cannot be examined counts as 0 bytes, which gives the worker the base limits.
uint64_t InputFileBytes(const char* file_name) {
  struct stat file;
  return stat(file_name, &file) == 0 && file.st_size > 0 ? static_cast<uint64_t>(file.st_size) : 0;
}

// Uses the monotonic clock, so setting the system time does not move the deadline. The nanoseconds
// are carried: 2.5 s after 10 s and 700000000 ns is 13 s and 200000000 ns.
timespec DeadlineAfter(double seconds) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  double whole = std::floor(seconds);
  deadline.tv_sec += static_cast<time_t>(whole);
  deadline.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  return deadline;
}

bool Passed(const timespec& deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec ||
         (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// The wait status of the worker, once it has ended by itself before the
// deadline or been killed at it; -1 when the wait fails (ECHILD: someone
// else reaped it), which is never taken for success.
int ReapWorker(pid_t worker, const timespec& deadline, bool kill_now) {
  if (kill_now) kill(worker, SIGKILL);
  for (;;) {
    int status = 0;
    // After a kill the wait may block, because SIGKILL cannot be caught; before that it polls, so
    // that the deadline is still checked.
    pid_t reaped = waitpid(worker, &status, kill_now ? 0 : WNOHANG);
    if (reaped == worker) return status;
    if (reaped < 0 && errno != EINTR) return -1;
    if (reaped == 0) {
      if (Passed(deadline)) {
        kill_now = true;
        // The worker has not been reaped yet, so its process id cannot have passed to another
        // process.
        kill(worker, SIGKILL);
      } else {
        // The worker has sent its last record and is on its way out.
        timespec pause = {0, 200000};
        nanosleep(&pause, nullptr);
      }
    }
  }
}

LoadFailure SetupFailure(int error) {
  return error == EMFILE || error == ENFILE ? LoadFailure::kOutOfDescriptors
                                            : LoadFailure::kOutOfMemory;
}

}  // namespace

WorkerLimits ChooseWorkerLimits(const CommandLine& command_line, uint64_t input_bytes) {
  WorkerLimits limits;
  // Only whole MiB count: with a time limit of 60, an input of 10.5 MiB gets 60 + 2 * 10 = 80 s of
  // CPU and 160 s of wall-clock time.
  uint64_t mebibytes = input_bytes >> 20;
  limits.cpu_seconds = command_line.time_limit_seconds + kCpuSecondsPerInputMebibyte * mebibytes;
  limits.wall_seconds = 2.0 * static_cast<double>(limits.cpu_seconds);
  if (command_line.memory_limit_mib != 0) {
    limits.address_space_bytes = command_line.memory_limit_mib << 20;
  } else {
    // Comparing before multiplying keeps the product from overflowing; the headroom stops at 2^50
    // bytes. An input of 4 MiB gets 1 GiB of it, so 4 GiB in all.
    uint64_t headroom = input_bytes > (1ULL << 50) / kMemoryPerInputByte
                            ? (1ULL << 50)
                            : input_bytes * kMemoryPerInputByte;
    limits.address_space_bytes = kDefaultMemoryFloorBytes + headroom;
  }
#if defined(DORVIK_SANITIZED)
  limits.address_space_bytes = RLIM_INFINITY;
#endif
  return limits;
}

bool DecodeInWorker(const CommandLine& command_line, WorkerReply* reply) {
  WorkerLimits limits = ChooseWorkerLimits(command_line, InputFileBytes(command_line.input_file));
  // An ignored SIGCHLD, inherited from whoever started us, would have the
  // kernel reap the worker before its status could be read.
  signal(SIGCHLD, SIG_DFL);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    reply->failure = SetupFailure(errno);
    return false;
  }
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(stdout);
  pid_t parent = getpid();
  timespec deadline = DeadlineAfter(limits.wall_seconds);
  pid_t worker = fork();
  if (worker == 0) {
    // The child must not return from RunDecodeWorker, as the code after this block is the
    // parent's.
    close(ends[0]);
    RunDecodeWorker({command_line.input_file, command_line.all_pages, limits, parent, ends[1]});
  }
  // Saved first, because close may change errno.
  int fork_error = errno;
  // While the parent held this end open, the worker's death would not show as end of file on the
  // other.
  close(ends[1]);
  if (worker < 0) {
    close(ends[0]);
    reply->failure = SetupFailure(fork_error);
    return false;
  }
  uint64_t largest_pixel_bytes = limits.address_space_bytes;
  ReplyOutcome outcome =
      ReadWorkerReply(ends[0], deadline, largest_pixel_bytes, command_line.all_pages, reply);
  close(ends[0]);
  // Without a complete reply the worker is killed at once instead of being given until the
  // deadline.
  int status = ReapWorker(worker, deadline, outcome != ReplyOutcome::kComplete);
  bool exited_cleanly = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (outcome == ReplyOutcome::kComplete && exited_cleanly) return true;
  // Pages may have arrived before the reply broke off or the worker failed, so none are handed on.
  reply->pages.clear();
  reply->failure =
      outcome == ReplyOutcome::kOutOfMemory ? LoadFailure::kOutOfMemory : LoadFailure::kLoadFailed;
  return false;
}
