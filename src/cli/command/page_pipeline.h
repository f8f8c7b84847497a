// The page pipeline: the decoding workers of the pages in flight, and the
// one judgement of the page being received. The first page's worker is
// started alone, since only its header tells how many pages there are. With
// --all-pages, once that head is in, and while the command still has one
// thread, the decoders of the pages after it are started, held: decoder d
// of D decodes pages 1 + d, 1 + d + D ..., each after a go-ahead of its own,
// having opened the file and found its pages once. While page i is received
// and decided, pages i + 1 to i + D decode (page i + D's go-ahead is given as
// page i's head arrives), so that D pages are decoded at a time, and they
// are received, decided and appended in order. D is bounded by -j and by the
// decoders' memory budget (ChooseDecoderCount), and is smaller where fewer
// could start.
#ifndef DORVIK_CLI_COMMAND_PAGE_PIPELINE_H_
#define DORVIK_CLI_COMMAND_PAGE_PIPELINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command/command_line.h"
#include "cli/command/page_judgement.h"
#include "cli/command/page_lanes.h"
#include "cli/command/progress_line.h"
#include "cli/worker/supervisor.h"
#include "cli/worker/worker_channel.h"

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
  Worker first_page;             // page 0's
  std::vector<Worker> decoders;  // page k > 0 on decoders[(k - 1) % decoders.size()]
  WorkerVerdict verdict;         // the current page's
  PageJudgement judgement = PageJudgement::kLoadFailed;
  PageLanes lanes;  // with --all-pages and several decoders, the pages after the first
};

// Starts the first page's worker. False with the line printed.
bool StartPipeline(const CommandLine& command_line, PagePipeline* pipeline);

// Receives the head of the current page's reply and judges it; the first
// page's head tells how many pages there are, and whether a TIFF's directory
// cannot be read (which fails the run with --all-pages and is reported
// without it). False with the lines printed when the reply broke off before
// the head or the book is damaged.
bool ReceivePageHead(PagePipeline* pipeline);

// Whether the current page comes collected on its lane (TakePageHead,
// TakePageRest) rather than received here (ReceivePageHead, ReceivePageRest).
bool PageCollected(const PagePipeline& pipeline);

// As ReceivePageHead, for a page collected on its lane: waits for it and
// prints what came with the head of its reply. Null with the lines printed
// where ReceivePageHead fails, or memory ran out.
CollectedPage* TakePageHead(PagePipeline* pipeline);

// As ReceivePageRest, for the page that TakePageHead took: prints what came
// after the head.
bool TakePageRest(PagePipeline* pipeline, CollectedPage* page);

// Whether the current page is to be decided while it arrives: it is
// accepted, and --strict has not refused the run already.
bool WorthDeciding(const PagePipeline& pipeline);

// The current page as far as it has come.
const ReceivedPage& CurrentPage(const PagePipeline& pipeline);

// Lets the page a decoder's turn ahead decode: after the first page's head,
// the decoders are started, while the command has one thread, and each let
// go on its first page. False with the line printed.
bool LetNextPageDecode(PagePipeline* pipeline);

// Receives the rest of the current page, the watcher (when not null) told
// of its scanlines as they arrive, and reaps its worker. True when the
// worker sent all of it and ended well.
bool ReceivePageRest(PagePipeline* pipeline, const ScanlineWatcher* watcher);

// Once the page is in and no longer read, lets go of its grey pixels and
// acts on its judgement, on --strict and on whether it could be decided.
// False with the lines printed.
bool AcceptPage(PagePipeline* pipeline, bool finished, bool decided);

// Whether a page follows the current one.
bool MorePages(const PagePipeline& pipeline);

// Moves on to the next page.
void AdvancePipeline(PagePipeline* pipeline);

// Stops the lanes, and kills and reaps every worker still in the pipeline.
void AbandonPipeline(PagePipeline* pipeline);

#endif  // DORVIK_CLI_COMMAND_PAGE_PIPELINE_H_
