// StartWorker, FinishWorker: socket, fork, watchdog, reaping and the verdict.
#include "cli/worker/supervisor.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/worker/limit_defaults.h"
#include "threshold/thread_budget.h"

namespace {

constexpr uint64_t kDefaultMemoryFloorBytes = kDefaultMemoryFloorGibibytes << 30;

// The decoders' memory budget: a share of the physical memory.
uint64_t DecoderMemoryBudget() {
  long pages = sysconf(_SC_PHYS_PAGES), page_bytes = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_bytes <= 0) return kDefaultMemoryFloorBytes;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_bytes) /
         kDecoderMemoryShareDivisor;
}

uint64_t InputFileBytes(const char* file_name) {
  struct stat file;
  return stat(file_name, &file) == 0 && file.st_size > 0 ? static_cast<uint64_t>(file.st_size) : 0;
}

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

// How a worker was reaped.
struct Reaped {
  int status = 0;          // its wait status; -1 when the wait failed
  bool sent_kill = false;  // the command killed it: for a reply it gave up on, or the watchdog
  bool watchdog = false;
  double cpu_seconds = 0;  // the CPU time it used
};

// Waits for the worker to end by itself within what is left of its
// allowance, or kills it when that is spent, or at once when kill_now. A wait
// that fails (ECHILD: someone else reaped it) is never taken for success.
Reaped ReapWorker(pid_t worker, const WaitAllowance& allowance, bool kill_now) {
  timespec deadline = DeadlineAfter(std::max(allowance.seconds_left, 0.0));
  Reaped reaped;
  reaped.sent_kill = kill_now;
  if (kill_now) kill(worker, SIGKILL);
  for (;;) {
    rusage usage = {};
    pid_t ended = wait4(worker, &reaped.status, reaped.sent_kill ? 0 : WNOHANG, &usage);
    if (ended == worker) {
      reaped.cpu_seconds =
          static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
      return reaped;
    }
    if (ended < 0 && errno != EINTR) {
      reaped.status = -1;
      return reaped;
    }
    if (ended == 0) {
      if (Passed(deadline)) {
        reaped.sent_kill = true;
        reaped.watchdog = true;
        kill(worker, SIGKILL);
      } else {
        // The worker has sent its last record and is on its way out.
        timespec pause = {0, 200000};
        nanosleep(&pause, nullptr);
      }
    }
  }
}

// How the worker ended, from its reply and its wait status. The kernel
// sends SIGXCPU at the soft CPU limit and SIGKILL at the hard one, a second
// later. SIGXCPU names the limit whatever the worker's usage reads: on a
// machine short of CPU the usage that wait4 reports has been seen below the
// limit that the kernel enforced.
WorkerEnd JudgeEnd(ReplyOutcome outcome, const Reaped& reaped, rlim_t cpu_seconds_allowed,
                   int* signal) {
  if (reaped.status == -1) return WorkerEnd::kLost;
  if (outcome == ReplyOutcome::kTimedOut || reaped.watchdog) return WorkerEnd::kWallClock;
  if (WIFSIGNALED(reaped.status)) {
    *signal = WTERMSIG(reaped.status);
    bool at_cpu_limit = reaped.cpu_seconds + 0.5 >= static_cast<double>(cpu_seconds_allowed);
    if (*signal == SIGXCPU || (*signal == SIGKILL && at_cpu_limit)) return WorkerEnd::kCpuLimit;
    if (!(reaped.sent_kill && *signal == SIGKILL)) return WorkerEnd::kSignal;
  }
  if (outcome == ReplyOutcome::kMalformed) return WorkerEnd::kMalformed;
  if (outcome == ReplyOutcome::kOutOfMemory) return WorkerEnd::kNoMemoryHere;
  if (outcome == ReplyOutcome::kCutShort) return WorkerEnd::kCutShort;
  if (!WIFEXITED(reaped.status) || WEXITSTATUS(reaped.status) != 0) return WorkerEnd::kBadExit;
  return WorkerEnd::kClean;
}

// The CPU time the worker has used so far, in whole seconds rounded up;
// false when it cannot be read. Its clock is looked up once: the lookup
// costs a system call of its own, and the worker's pid stays its own until
// it is reaped.
bool CpuSecondsUsed(Worker* worker, rlim_t* seconds) {
  if (!worker->cpu_clock_known) {
    if (clock_getcpuclockid(worker->pid, &worker->cpu_clock) != 0) return false;
    worker->cpu_clock_known = true;
  }
  timespec used;
  if (clock_gettime(worker->cpu_clock, &used) != 0) return false;
  *seconds = static_cast<rlim_t>(used.tv_sec) + (used.tv_nsec > 0 ? 1 : 0);
  return true;
}

// A run's worker's soft CPU limit raised to what it has used plus one page's
// allowance, never above its hard limit. Where its usage or its limit cannot
// be had, the limit stays as it was: the page has less time, never more.
// Small pages use less than a second each, and the limit the page before
// was given is then the one it would be given again: left as it is.
void AllowAnotherPage(Worker* worker) {
  rlim_t used = 0;
  if (!CpuSecondsUsed(worker, &used)) return;
  rlim_t wanted = used + worker->limits.cpu_seconds;
  if (wanted == worker->cpu_seconds_wanted) return;
  rlimit limit;
  if (prlimit(worker->pid, RLIMIT_CPU, nullptr, &limit) != 0) return;
  limit.rlim_cur =
      limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max ? limit.rlim_max : wanted;
  if (prlimit(worker->pid, RLIMIT_CPU, &limit, nullptr) == 0) {
    worker->cpu_seconds_allowed = limit.rlim_cur;
    worker->cpu_seconds_wanted = wanted;
  }
}

}  // namespace

WorkerLimits ChooseWorkerLimits(const CommandLine& command_line, uint64_t input_bytes,
                                uint32_t page_count, uint32_t decoders) {
  WorkerLimits limits;
  uint64_t mebibytes = (input_bytes / (page_count > 0 ? page_count : 1)) >> 20;
  limits.cpu_seconds = command_line.time_limit_seconds + kCpuSecondsPerInputMebibyte * mebibytes;
  limits.wall_seconds = 2.0 * static_cast<double>(limits.cpu_seconds);
  if (command_line.memory_limit_mib != 0) {
    limits.address_space_bytes = command_line.memory_limit_mib << 20;
  } else {
    uint64_t headroom = input_bytes > (1ULL << 50) / kMemoryPerInputByte
                            ? (1ULL << 50)
                            : input_bytes * kMemoryPerInputByte;
    limits.address_space_bytes = kDefaultMemoryFloorBytes + headroom;
    // One decoder, the first page's own or a book's only one, keeps the
    // limit a single page always had.
    if (decoders > 1) {
      uint64_t part = std::max(DecoderMemoryBudget() / decoders, kDefaultMemoryFloorBytes);
      limits.address_space_bytes = std::min<uint64_t>(limits.address_space_bytes, part);
    }
  }
#if defined(DORVIK_SANITIZED)
  limits.address_space_bytes = RLIM_INFINITY;
#endif
  return limits;
}

uint32_t ChooseDecoderCount(const CommandLine& command_line, uint32_t pages_after_first) {
  uint64_t count = command_line.thread_count != 0 ? command_line.thread_count : UsableCpuCount();
  count = std::min<uint64_t>(count, pages_after_first);
  uint64_t limit_bytes = command_line.memory_limit_mib != 0 ? command_line.memory_limit_mib << 20
                                                            : kDefaultMemoryFloorBytes;
  count = std::min(count, DecoderMemoryBudget() / std::max<uint64_t>(limit_bytes, 1));
  return static_cast<uint32_t>(std::max<uint64_t>(count, 1));
}

bool StartWorker(const CommandLine& command_line, const WorkerPages& pages, uint32_t page_count,
                 bool directories_are_pages, bool held, Worker* worker, WorkerVerdict* verdict) {
  *verdict = {};
  worker->limits = ChooseWorkerLimits(command_line, InputFileBytes(command_line.input_file),
                                      page_count, pages.step);
  // An ignored SIGCHLD, inherited from whoever started us, would have the
  // kernel reap the worker before its status could be read.
  signal(SIGCHLD, SIG_DFL);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    verdict->end = WorkerEnd::kNotStarted;
    verdict->reply.failure = SetupFailureFor(errno);
    return false;
  }
  if (!MakeScanlineRing(&worker->ring)) {
    close(ends[0]);
    close(ends[1]);
    verdict->end = WorkerEnd::kNotStarted;
    verdict->reply.failure = LoadFailure::kOutOfMemory;
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    RunDecodeWorker({command_line.input_file, pages.first, pages.step, pages.end, pages.first == 0,
                     directories_are_pages, command_line.grey, command_line.orient,
                     command_line.auto_parameters, held, worker->limits, parent, ends[1],
                     worker->ring.memory});
  }
  int fork_error = errno;
  close(ends[1]);
  KeepRingFromLaterForks(worker->ring);
  if (child < 0) {
    close(ends[0]);
    FreeScanlineRing(&worker->ring);
    verdict->end = WorkerEnd::kNotStarted;
    verdict->reply.failure = SetupFailureFor(fork_error);
    return false;
  }
  worker->pid = child;
  worker->channel = ends[0];
  worker->allowance = {worker->limits.wall_seconds};
  worker->run = pages.step != 0;
  worker->replies_left = worker->run ? (pages.end - pages.first + pages.step - 1) / pages.step : 1;
  worker->cpu_seconds_allowed = worker->limits.cpu_seconds;
  worker->cpu_seconds_wanted = 0;
  worker->cpu_clock_known = false;
  return true;
}

void ReleaseWorker(Worker* worker) {
  if (worker->run) AllowAnotherPage(worker);
  char go = 1;
  // A worker that died already must not cost the command a SIGPIPE.
  while (send(worker->channel, &go, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

namespace {

// Reaps the worker once its reply has been read as far as it goes, and
// judges how it ended. The page stays in the verdict, whole or not, for the
// command to let go of: scanlines of it may still be read.
bool EndWorker(Worker* worker, ReplyOutcome outcome, WorkerVerdict* verdict) {
  if (outcome == ReplyOutcome::kComplete && worker->replies_left > 1) {
    // The next page's reply has an allowance of its own.
    --worker->replies_left;
    worker->allowance = {worker->limits.wall_seconds};
    return true;
  }
  worker->replies_left = 0;
  close(worker->channel);
  worker->channel = -1;
  Reaped reaped = ReapWorker(worker->pid, worker->allowance, outcome != ReplyOutcome::kComplete);
  worker->pid = -1;
  FreeScanlineRing(&worker->ring);
  verdict->end = JudgeEnd(outcome, reaped, worker->cpu_seconds_allowed, &verdict->signal);
  if (verdict->end == WorkerEnd::kClean) return true;
  verdict->reply.failure = verdict->end == WorkerEnd::kNoMemoryHere ? LoadFailure::kOutOfMemory
                                                                    : LoadFailure::kLoadFailed;
  verdict->reply.cause = FailureCause::kUnknown;
  return false;
}

}  // namespace

bool ReceiveReplyHead(Worker* worker, WorkerVerdict* verdict) {
  uint64_t largest_pixel_bytes = worker->limits.address_space_bytes;
  ReplyOutcome outcome =
      ReadReplyHead(worker->channel, &worker->allowance, largest_pixel_bytes, &verdict->reply);
  return outcome == ReplyOutcome::kComplete || EndWorker(worker, outcome, verdict);
}

bool FinishWorker(Worker* worker, WorkerVerdict* verdict, const ScanlineWatcher* watcher) {
  ReplyOutcome outcome = ReadReplyRest(worker->channel, &worker->ring, &worker->allowance,
                                       &verdict->reply, watcher, worker->replies_left > 1);
  return EndWorker(worker, outcome, verdict);
}

void AbandonWorker(Worker* worker) {
  if (worker->channel >= 0) close(worker->channel);
  worker->channel = -1;
  if (worker->pid > 0) {
    kill(worker->pid, SIGKILL);
    int status;
    while (waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  worker->pid = -1;
  FreeScanlineRing(&worker->ring);
}
