// The page pipeline: the decoding workers of the pages in flight, each in a
// state of its own, and the one judgement of the page being received. While
// page i is received and decided, page i + 1's worker decodes: it was
// started held a page early, and let go once page i's pixels began to come,
// so that one page is decoded at a time. Once page i is in and its worker
// gone, page i + 2's worker is started held, so that it has opened the file
// when its turn comes: started while page i was still being sent, it would
// hold its memory beside two pages.
#ifndef DORVIK_CLI_COMMAND_PAGE_PIPELINE_H_
#define DORVIK_CLI_COMMAND_PAGE_PIPELINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command/command_line.h"
#include "cli/command/progress_line.h"
#include "cli/worker/supervisor.h"
#include "cli/worker/worker_channel.h"

enum class WorkerState : uint8_t {
  kNone,      // not started yet, or reaped
  kHeld,      // started: it opens the file, then waits for its go-ahead
  kDecoding,  // started and free to decode
  kReplying,  // the head of its reply is in, the rest to come
};

struct PageWorker {
  WorkerState state = WorkerState::kNone;
  Worker worker;
};

// What the page being received is worth, judged once from the head of its
// reply: only an accepted page is decided while its pixels arrive, and once
// they are in, the same judgement says which lines the others get.
enum class PageJudgement : uint8_t {
  kAccepted,
  kLoadFailed,  // the loader's own failure
  kNoSuchPage,  // its page count disagrees with the first page's
  kMalformed,   // 8-bit, yet sent without its pixels or, with --auto, its numbers
  kRefused,     // the gate refuses it
};

struct PagePipeline {
  const CommandLine* command_line = nullptr;
  uint32_t page_index = 0;             // the page being received
  uint32_t page_count = 0;             // in the file, from the first page's header
  uint32_t pages_to_write = 0;         // all of them, or the first; 0 until the first head is in
  uint32_t unread_pages = 0;           // left out without --all-pages
  uint32_t messages = 0;               // the library's, on every page so far
  bool directories_are_pages = false;  // from the first page's header
  std::vector<std::string> warnings_printed;  // libtiff's, on every page so far
  Progress progress;
  PageWorker current;     // page page_index
  PageWorker next;        // page page_index + 1
  PageWorker held;        // page page_index + 2
  WorkerVerdict verdict;  // current's
  PageJudgement judgement = PageJudgement::kLoadFailed;
};

// Starts the first page's worker. False with the line printed.
bool StartPipeline(const CommandLine& command_line, PagePipeline* pipeline);

// Receives the head of the current page's reply and judges it; the first
// page's head tells how many pages there are, and whether a TIFF's directory
// cannot be read (which fails the run with --all-pages and is reported
// without it). False with the lines printed when the reply broke off before
// the head or the book is damaged.
bool ReceivePageHead(PagePipeline* pipeline);

// Whether the current page is to be decided while it arrives: it is
// accepted, and --strict has not refused the run already.
bool WorthDeciding(const PagePipeline& pipeline);

// The current page as far as it has come.
const ReceivedPage& CurrentPage(const PagePipeline& pipeline);

// Lets the next page's worker decode: it was held, or is started now, while
// the command has one thread. False with the line printed.
bool LetNextPageDecode(PagePipeline* pipeline);

// Receives the rest of the current page, the watcher (when not null) told
// of its scanlines as they arrive, and reaps its worker. True when the
// worker sent all of it and ended well.
bool ReceivePageRest(PagePipeline* pipeline, const ScanlineWatcher* watcher);

// Once the page is in and no longer read, lets go of its grey pixels and
// acts on its judgement, on --strict and on whether it could be decided.
// Then, for an accepted page, starts the worker of the page after next,
// held. False with the lines printed.
bool AcceptPage(PagePipeline* pipeline, bool finished, bool decided);

// Whether a page follows the current one.
bool MorePages(const PagePipeline& pipeline);

// Moves on to the next page: its worker becomes the current one.
void AdvancePipeline(PagePipeline* pipeline);

// Kills and reaps every worker still in the pipeline.
void AbandonPipeline(PagePipeline* pipeline);

#endif  // DORVIK_CLI_COMMAND_PAGE_PIPELINE_H_
