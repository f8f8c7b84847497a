// RunSupervised and RunInProcess: the parent's side of the job (temporary
// file, watchdog, verdict, rename) and the child's setup (limits, sandbox).
#include "cli/supervisor.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

#include "cli/load_input.h"
#include "cli/run_job.h"
#include "cli/sandbox.h"
#include "cli/save_output.h"

namespace {

// The byte the child sends when its load is over.
constexpr char kLoadFinished = 'L';

// Set by the parent's handler of SIGINT, SIGTERM and SIGHUP.
volatile sig_atomic_t stop_signal = 0;

void NoteStopSignal(int signal_number) { stop_signal = signal_number; }

struct ChildContext {
  int status_descriptor;
  rlimit cpu_limit_before;
  rlimit memory_limit_before;
};

// Lowers the soft limit of resource to limit, never raising it and never
// above the hard limit. Returns the limit as it was.
rlimit LowerSoftLimit(int resource, rlim_t limit) {
  rlimit before;
  getrlimit(resource, &before);
  rlimit lowered = before;
  if (lowered.rlim_cur == RLIM_INFINITY || lowered.rlim_cur > limit) lowered.rlim_cur = limit;
  setrlimit(resource, &lowered);
  return before;
}

// The load's address-space limit for this input file (see supervisor.h).
// AddressSanitizer reserves terabytes of address space up front; under it
// only the time limits apply.
rlim_t LoadMemoryLimit(const char* file_name) {
#if defined(DORVIK_SANITIZED)
  (void)file_name;
  return RLIM_INFINITY;
#endif
  struct stat file;
  long long size = stat(file_name, &file) == 0 ? static_cast<long long>(file.st_size) : 0;
  long long headroom =
      size > (1LL << 50) / kLoadMemoryPerInputByte ? (1LL << 50) : size * kLoadMemoryPerInputByte;
  return static_cast<rlim_t>(kLoadMemoryFloorBytes + headroom);
}

// In the child, once the load is over: lift the load's limits and tell the
// parent.
void FinishLoadPhase(void* context) {
  ChildContext& child = *static_cast<ChildContext*>(context);
  setrlimit(RLIMIT_CPU, &child.cpu_limit_before);
  setrlimit(RLIMIT_AS, &child.memory_limit_before);
  ssize_t written;
  do {
    written = write(child.status_descriptor, &kLoadFinished, 1);
  } while (written < 0 && errno == EINTR);
}

[[noreturn]] void RunChild(const char* const* arguments, int status_descriptor,
                           int output_descriptor) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) signal(signal_number, SIG_DFL);
  ChildContext context = {status_descriptor, {}, {}};
  context.cpu_limit_before = LowerSoftLimit(RLIMIT_CPU, kLoadTimeLimitSeconds);
  context.memory_limit_before = LowerSoftLimit(RLIMIT_AS, LoadMemoryLimit(arguments[0]));
  EnterSandbox(status_descriptor, output_descriptor);
  int status = RunJob(arguments, output_descriptor, FinishLoadPhase, &context);
  std::fflush(stdout);
  // _exit: nothing the library registered for exit needs to run here, and the
  // sandbox would refuse much of it.
  _exit(status);
}

double SecondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Waits for the child's word that the load is over, for its death, for the
// watchdog or for a stop signal. True when the load finished in time.
bool WaitForLoad(pid_t child, int status_descriptor) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (stop_signal != 0) return false;
    double left = kLoadTimeLimitSeconds - SecondsSince(start);
    if (left <= 0) {
      kill(child, SIGKILL);
      return false;
    }
    pollfd status = {status_descriptor, POLLIN, 0};
    int ready = poll(&status, 1, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char byte;
    ssize_t got = read(status_descriptor, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 1 && byte == kLoadFinished;
  }
}

// Reaps the child; on a stop signal kills it first. Returns the wait status.
int ReapChild(pid_t child) {
  int status = 0;
  for (;;) {
    if (stop_signal != 0) kill(child, SIGKILL);
    if (waitpid(child, &status, 0) == child) return status;
    if (errno != EINTR) return 0;
  }
}

// The verdict on a finished job: rename its TIFF into place or remove it.
int Conclude(int status, PendingOutput* pending) {
  if (status != kExitSuccess) {
    DiscardPendingOutput(pending);
    return status;
  }
  if (!CommitPendingOutput(pending)) {
    PrintCouldNotWrite();
    return kExitFailure;
  }
  return kExitSuccess;
}

// The job in this process, into an output file already created.
int RunJobHere(const char* const* arguments, PendingOutput* pending) {
  return Conclude(RunJob(arguments, pending->descriptor, nullptr, nullptr), pending);
}

}  // namespace

int RunInProcess(const char* const* arguments) {
  PendingOutput pending;
  if (!CreatePendingOutput(&pending)) {
    PrintCouldNotWrite();
    return kExitFailure;
  }
  return RunJobHere(arguments, &pending);
}

int RunSupervised(const char* const* arguments) {
  PendingOutput pending;
  if (!CreatePendingOutput(&pending)) {
    PrintCouldNotWrite();
    return kExitFailure;
  }
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) return RunJobHere(arguments, &pending);
  struct sigaction on_stop = {};
  on_stop.sa_handler = NoteStopSignal;
  sigemptyset(&on_stop.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &on_stop, nullptr);
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(status_pipe[0]);
    RunChild(arguments, status_pipe[1], pending.descriptor);
  }
  close(status_pipe[1]);
  if (child < 0) {
    close(status_pipe[0]);
    return RunJobHere(arguments, &pending);
  }
  bool loaded = WaitForLoad(child, status_pipe[0]);
  int wait_status = ReapChild(child);
  close(status_pipe[0]);
  if (stop_signal != 0) {
    // Interrupted: clean up, then end as the signal would have ended us.
    DiscardPendingOutput(&pending);
    signal(stop_signal, SIG_DFL);
    raise(stop_signal);
    return kExitFailure;
  }
  if (!WIFEXITED(wait_status)) {
    // Killed by a signal, the CPU limit or the watchdog.
    if (loaded) {
      PrintCouldNotWrite();
    } else {
      PrintNotFound(arguments[0]);
    }
    DiscardPendingOutput(&pending);
    return kExitFailure;
  }
  return Conclude(WEXITSTATUS(wait_status), &pending);
}
