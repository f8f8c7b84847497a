// A page decided while its scanlines arrive from its worker: the four
// numbers and the stages it is binarized with, its binarized rows, and its grey scanlines
// given back as soon as no band reads them any more, so that the whole grey
// page is never held (their memory moved to where the next scanlines arrive).
#ifndef DORVIK_CLI_COMMAND_PAGE_DECISION_H_
#define DORVIK_CLI_COMMAND_PAGE_DECISION_H_

#include <cstddef>
#include <cstdint>

#include "cli/command/arrival_reporter.h"
#include "cli/command/command_line.h"
#include "cli/command/progress_line.h"
#include "cli/output/decided_strip.h"
#include "cli/output/tiff_writer.h"
#include "cli/worker/page_memory.h"
#include "cli/worker/worker_channel.h"
#include "threshold/binarize_stream.h"

// Where the binarized scanlines go: scanline y at rows + y * row_bytes.
struct BilevelRows {
  uint8_t* rows;
  size_t row_bytes;
};

struct PageDecision {
  PageMemory rows;
  BilevelRows target = {nullptr, 0};
  BinarizeStream* stream = nullptr;
  ArrivalReporter* reporter = nullptr;     // reports to the stream, where it could start
  const uint8_t* kept_to = nullptr;        // the grey pixels from here up are given back
  const uint8_t* unwritten_end = nullptr;  // below here no grey pixel has arrived
  uint32_t filled_from = 0;                // the rows of this scanline and above are filled
  uint32_t despeckle_area = 0;             // the stage after the rule, once every row is decided
  // The page's strip, coded as its rows are decided, when no stage follows
  // the rule; null where the rows are coded once the page is whole.
  DecidedStrip* coding = nullptr;

  PageDecision() = default;
  PageDecision(const PageDecision&) = delete;
  PageDecision& operator=(const PageDecision&) = delete;
  // A decision left while its bands are still being decided (memory that ran
  // out) stops them before the rows they write to are given back, and drops
  // its strip.
  ~PageDecision();
};

// Starts deciding page, whose header is in and whose pixels are to come,
// after the warnings that go with it (and, with --auto, the numbers and
// stages its worker chose), its strip coded as the rows are decided unless
// a stage follows the rule (or memory for it ran out). False when memory ran
// out.
bool StartDecision(const CommandLine& command_line, const ReceivedPage& page, uint32_t page_index,
                   const Progress& progress, PageDecision* decision);

// The lines that go with deciding a page, on standard error: the warnings,
// with --auto the numbers and stages its worker chose, the progress.
void AnnounceDecision(const CommandLine& command_line, const PageHeader& header,
                      uint32_t page_index, const Progress& progress);

// StartDecision without its lines and without coding, on thread_count
// threads (0: one per CPU), for a page decided ahead of its turn, whose
// lines come in its turn; its rows in huge pages where rows_in_huge_pages
// asks for them.
bool StartQuietDecision(const CommandLine& command_line, const ReceivedPage& page,
                        unsigned thread_count, bool rows_in_huge_pages, PageDecision* decision);

// What to tell the worker's channel of the scanlines as they arrive.
ScanlineWatcher WatcherFor(PageDecision* decision);

// Ends the decision; with all_arrived the rows are whole.
void FinishDecision(PageDecision* decision, bool all_arrived);

// The decided page as the TIFF takes it: its rows (null once given back) at
// the size and resolution of the header it was decided from.
BilevelPage DescribeDecidedPage(const PageHeader& header, const PageDecision& decision);

#endif  // DORVIK_CLI_COMMAND_PAGE_DECISION_H_
