// The command's side of the decoding workers: their limits, the fork, the
// watchdog, and the verdict on what each sent. A worker decodes one page, or
// a run of the pages of a book, each page under limits of its own.
#ifndef DORVIK_CLI_WORKER_SUPERVISOR_H_
#define DORVIK_CLI_WORKER_SUPERVISOR_H_

#include <sys/types.h>

#include <cstdint>

#include "cli/command/command_line.h"
#include "cli/worker/decode_worker.h"
#include "cli/worker/worker_channel.h"

// A page's worker's limits. CPU time: time_limit_seconds plus 2 s for every
// whole MiB of the input file's share per page (the file's size divided by
// its page count); the first page's worker, which does not know the count
// yet, has the whole file's share. Wall-clock time: twice that, counted only
// while the command waits for the worker. Address space: memory_limit_mib,
// or by default 3 GiB plus 256 bytes for every byte of the input file (a
// header that claims gigapixels over a few bytes must not have the reader
// allocate and clear them), lowered for one of a book's several decoders to
// its part of the decoders' memory budget, but never below 3 GiB (decoders >
// 1; see ChooseDecoderCount).
// Under the sanitizers, which reserve terabytes of address space, only time
// is limited.
WorkerLimits ChooseWorkerLimits(const CommandLine& command_line, uint64_t input_bytes,
                                uint32_t page_count, uint32_t decoders);

// How many decoders the pages of a book after its first one get: at most
// one for each of them, as many as -j allows (all the CPUs the process may
// use by default), and only so many that their address-space limits
// (--memory-limit, or the floor by default) add up to at most the decoders'
// memory budget, half the physical memory; at least one.
uint32_t ChooseDecoderCount(const CommandLine& command_line, uint32_t pages_after_first);

// How a worker ended, when it did not end well.
enum class WorkerEnd : uint8_t {
  kClean,         // a whole reply, then exit status 0
  kNotStarted,    // no socket or no process
  kCpuLimit,      // killed by its CPU time limit
  kWallClock,     // killed by the watchdog
  kSignal,        // killed by another signal: it crashed
  kBadExit,       // it exited with a status other than 0
  kMalformed,     // its reply broke the rules of the channel
  kCutShort,      // its reply ended early, and it ended without a signal
  kNoMemoryHere,  // the pixels were plausible but the command could not store them
  kLost,          // its status could not be had (SIGCHLD inherited as ignored)
};

// The pages a worker decodes: first, first + step ... below end; a step of
// 0 for the first page alone.
struct WorkerPages {
  uint32_t first;
  uint32_t step;
  uint32_t end;
};

struct Worker {
  pid_t pid = -1;
  int channel = -1;
  WorkerLimits limits = {};  // for each page
  uint32_t replies_left =
      0;             // the pages it has still to reply for, the one being received included
  bool run = false;  // it decodes a run of pages
  // The soft CPU limit in force, counting its whole life: a run's worker
  // gets each page's allowance on top of what it has used by then.
  rlim_t cpu_seconds_allowed = 0;
  // What the command last raised that limit to ask for, before the hard
  // limit capped it; 0 before it has raised it.
  rlim_t cpu_seconds_wanted = 0;
  clockid_t cpu_clock = 0;  // the worker's CPU-time clock, once looked up
  bool cpu_clock_known = false;
  // What is left of the wall-clock limit: the watchdog counts only the time
  // the command waits for the worker, which may have decoded while the
  // command binarized the page before, and waits while the command decides
  // the scanlines that have arrived.
  WaitAllowance allowance = {0};
  ScanlineRing ring;  // what its pages' pixels come through, until it is reaped
};

// What came of one worker.
struct WorkerVerdict {
  WorkerEnd end = WorkerEnd::kClean;
  int signal = 0;  // for kSignal, kCpuLimit
  WorkerReply reply;
};

// Starts the worker of pages; a held one opens the file and then waits for
// ReleaseWorker before it decodes, a run's worker before each of its pages.
// directories_are_pages: what the first page's header said (false for the
// first page itself). Call it only while the command runs a single thread:
// the child goes on without exec, and a lock that another thread held at the
// fork (the allocator's, say) would stay held in it forever. False when no
// worker could be started; verdict says why.
bool StartWorker(const CommandLine& command_line, const WorkerPages& pages, uint32_t page_count,
                 bool directories_are_pages, bool held, Worker* worker, WorkerVerdict* verdict);

// Lets a held worker decode its next page, a run's worker with that page's
// CPU allowance on top of what it has used so far. A worker that is gone by
// then shows as such in its reply.
void ReleaseWorker(Worker* worker);

// Reads the head of the worker's reply (its page's header or its failure),
// printing the library's messages as they come; the wait counts towards its
// wall-clock limit. False when the reply broke off or broke the rules before
// that: the worker is then reaped, and verdict says how it ended.
bool ReceiveReplyHead(Worker* worker, WorkerVerdict* verdict);

// Reads the rest of the reply, the watcher (when not null) told of the
// page's scanlines as they arrive, and reaps the worker once it has no more
// pages to reply for. True when it sent a whole, well-formed reply and then,
// after its last, exited with status 0: verdict->reply then holds the page
// or the loader's failure. Anything else is a failed load, verdict->end
// saying how; the page, as far as it came, stays in the reply.
bool FinishWorker(Worker* worker, WorkerVerdict* verdict, const ScanlineWatcher* watcher);

// Kills and reaps a worker whose page is no longer wanted.
void AbandonWorker(Worker* worker);

#endif  // DORVIK_CLI_WORKER_SUPERVISOR_H_
