// The decoding worker: a child process that loads one page of the input, or
// a run of the pages of a multi-page file, under tight limits and the
// sandbox, for its whole life, and hands each to the command over its
// channel. It writes no file and nothing to standard output.
#ifndef DORVIK_CLI_WORKER_DECODE_WORKER_H_
#define DORVIK_CLI_WORKER_DECODE_WORKER_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>

// The worker's limits, never raised above what the command inherited.
struct WorkerLimits {
  rlim_t cpu_seconds;          // RLIMIT_CPU: SIGXCPU at this, SIGKILL a second later
  rlim_t address_space_bytes;  // RLIMIT_AS, RLIM_INFINITY for none
  double wall_seconds;         // the command's watchdog
};

struct DecodeRequest {
  const char* input_file;
  uint32_t page_index;  // counted from 0: the first page the worker decodes
  // A run of pages: page_index, page_index + page_step ... up to page_end
  // (not included), each after a go-ahead of its own. 0: page_index alone.
  uint32_t page_step;
  uint32_t page_end;
  // The library's messages while a multi-page file is opened: the first
  // page's worker reports them, the others would only repeat them.
  bool report_opening;
  // The first page's worker found every directory of the TIFF a page.
  bool directories_are_pages;
  bool grey;               // --grey: the page's pixels turned into 8-bit grey
  bool orient;             // --orient: a JPEG turned as its EXIF orientation says
  bool choose_parameters;  // --auto: the page's four numbers sent with it
  // Opens the file and then waits for the command's go-ahead before it
  // decodes (ReleaseWorker), so that it can be started a page early. A run
  // of pages is always held.
  bool held;
  WorkerLimits limits;
  pid_t parent;   // the worker ends at once if this is no longer its parent
  int channel;    // the worker's end of the socket, any descriptor
  uint8_t* ring;  // the memory of its ScanlineRing, shared with the command
};

// Runs in the child right after fork: moves the channel to kChannelDescriptor,
// closes every other descriptor but standard error, opens the input file
// (the one file it reads, and only through that descriptor), sets the
// limits, dies with its parent, enters the sandbox, which lets it open
// nothing, loads and sends its page, and exits with 0 once the whole reply
// is sent (1 when the channel fails). A run of pages has one reply for each
// page, each ending with its end record; the file is opened and its pages
// found once, and a page that fails ends the run.
[[noreturn]] void RunDecodeWorker(const DecodeRequest& request);

#endif  // DORVIK_CLI_WORKER_DECODE_WORKER_H_
