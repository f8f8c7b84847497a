// StartDecision, FinishDecision: the binarize stream over a page's arriving
// scanlines, and the numbers it runs with.
#include "cli/command/page_decision.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/command/argument_warnings.h"
#include "cli/command/arrival_reporter.h"
#include "cli/command/page_gate.h"
#include "threshold/choose_parameters.h"
#include "threshold/grey_view.h"
#include "threshold/thread_budget.h"

namespace {

// Many threads, a large page (StartDecisionOn): measured quicker on 8
// threads and more, slower on 3 and 4, on pages of 35 and 139 megapixels;
// smaller pages keep the way they were decided.
constexpr unsigned kThreadsForReporter = 8;
constexpr uint64_t kPixelsForReporter = uint64_t{1} << 24;

void CopyScanline(void* context, uint32_t y, const uint8_t* bits) {
  const PageDecision& decision = *static_cast<const PageDecision*>(context);
  const BilevelRows& target = decision.target;
  std::memcpy(target.rows + size_t{y} * target.row_bytes, bits, target.row_bytes);
  if (decision.coding != nullptr) ReportDecidedScanline(decision.coding, y);
}

// The scanlines that no band reads any more make room for the ones still to
// arrive below them, as the window moves down the page (in huge pages, whose
// faults are few, they are given back instead); the rows that the arrived
// scanlines will be decided into are filled in one go.
void DecideArrivedScanlines(void* context, const ReceivedPage& page, uint32_t lowest) {
  PageDecision& decision = *static_cast<PageDecision*>(context);
  uint8_t* rows = decision.target.rows;
  size_t row_bytes = decision.target.row_bytes;
  FillPages(rows + size_t{lowest} * row_bytes, rows + size_t{decision.filled_from} * row_bytes);
  decision.filled_from = lowest;
  uint32_t unread = decision.reporter != nullptr ? HandOnArrival(decision.reporter, lowest)
                                                 : ReportArrivedScanlines(decision.stream, lowest);
  const uint8_t* pixels = page.pixels.get();
  size_t width = page.header.width;
  if (page.in_huge_pages) {
    decision.kept_to = ReleaseWholePages(pixels + size_t{unread} * width, decision.kept_to);
    return;
  }
  decision.unwritten_end = std::min(decision.unwritten_end, pixels + size_t{lowest} * width);
  decision.kept_to = RecycleWholePages(pixels + size_t{unread} * width, decision.kept_to, pixels,
                                       &decision.unwritten_end);
}

// The four numbers and the stages for a page: the command line's, or with
// --auto the ones its worker chose from the whole page, a stage given on the
// command line standing in for the page's own.
PageChoice ChoiceFor(const CommandLine& command_line, const PageHeader& header) {
  WindowPlacement given_placement =
      command_line.centred ? WindowPlacement::kCentred : WindowPlacement::kOneBefore;
  if (!command_line.auto_parameters) {
    return {{command_line.region_size, command_line.sensitivity, command_line.lower_bound,
             command_line.upper_bound},
            command_line.despeckle_area,
            given_placement};
  }
  return {{header.region_size, header.sensitivity, header.lower_bound, header.upper_bound},
          command_line.despeckle_given ? command_line.despeckle_area : header.despeckle_area,
          header.centred == 1 ? WindowPlacement::kCentred : given_placement};
}

// A page decided in its turn on many threads has its arrivals reported to
// the stream by a thread of the budget (reported on the thread that
// receives the scanlines, they hold the worker up) and, where nothing
// changes its rows afterwards, its strip coded as they are decided. On
// fewer threads, or with a lane's share of them, the rows are coded once
// the page is whole: the thread receiving the scanlines decides and codes
// too, and coding them as they come only holds up the worker longer.
bool StartDecisionOn(const CommandLine& command_line, const ReceivedPage& page,
                     unsigned thread_count, bool in_turn, bool rows_in_huge_pages,
                     PageDecision* decision) {
  const PageHeader& header = page.header;
  PageChoice choice = ChoiceFor(command_line, header);
  decision->despeckle_area = choice.despeckle_area;
  decision->target.row_bytes = (size_t{header.width} + 7) / 8;
  decision->rows =
      AllocatePageMemory(decision->target.row_bytes * header.height, rows_in_huge_pages);
  decision->target.rows = decision->rows.get();
  decision->kept_to = page.pixels.get() + size_t{header.width} * header.height;
  decision->unwritten_end = decision->kept_to;
  decision->filled_from = header.height;
  if (!decision->rows) return false;
  unsigned threads = thread_count == 0 ? UsableCpuCount() : thread_count;
  bool reported = in_turn && threads >= kThreadsForReporter &&
                  uint64_t{header.width} * header.height >= kPixelsForReporter;
  if (reported && choice.despeckle_area == 0) {
    // As many coders as deciders: coded on the threads that decide, the
    // bands of a page full of speckle fall behind its arrival.
    decision->coding = StartDecidedStrip(DescribeDecidedPage(header, *decision), threads - 1);
  }
  GreyView picture = {page.pixels.get(), static_cast<ptrdiff_t>(header.width), header.width,
                      header.height};
  decision->stream = StartBinarizeStream(picture, {choice.parameters, choice.placement},
                                         reported ? threads - 1 : thread_count, KernelPath::kBest,
                                         CopyScanline, decision);
  if (decision->stream != nullptr && reported) {
    decision->reporter = StartArrivalReporter(decision->stream, header.height);
  }
  return decision->stream != nullptr;
}

}  // namespace

void AnnounceDecision(const CommandLine& command_line, const PageHeader& header,
                      uint32_t page_index, const Progress& progress) {
  EraseProgress(progress);
  WarnAboutPalette(command_line, header, page_index);
  PageChoice choice = ChoiceFor(command_line, header);
  // With --auto, in the form that reads back to them.
  if (command_line.auto_parameters) {
    EraseProgress(progress);
    std::fprintf(stderr, "dorvik: \"%s\" page %u: %s\n", command_line.input_file, page_index + 1,
                 FormatPageChoice(choice).c_str());
  }
  WarnAboutPictureSize(stderr, command_line.input_file, page_index, header.page_count,
                       choice.parameters.region_size, header.width, header.height);
  ShowProgress(progress, page_index);
}

bool StartQuietDecision(const CommandLine& command_line, const ReceivedPage& page,
                        unsigned thread_count, bool rows_in_huge_pages, PageDecision* decision) {
  return StartDecisionOn(command_line, page, thread_count, false, rows_in_huge_pages, decision);
}

bool StartDecision(const CommandLine& command_line, const ReceivedPage& page, uint32_t page_index,
                   const Progress& progress, PageDecision* decision) {
  AnnounceDecision(command_line, page.header, page_index, progress);
  return StartDecisionOn(command_line, page, command_line.thread_count, true, false, decision);
}

PageDecision::~PageDecision() {
  FinishDecision(this, false);
  if (coding != nullptr) {
    G4Strip strip;
    int error = 0;
    FinishDecidedStrip(coding, &strip, &error);
    FreeG4Strip(&strip);
  }
}

ScanlineWatcher WatcherFor(PageDecision* decision) { return {DecideArrivedScanlines, decision}; }

void FinishDecision(PageDecision* decision, bool all_arrived) {
  if (decision->stream == nullptr) return;
  if (decision->reporter != nullptr) {
    FinishArrivalReporter(decision->reporter, all_arrived);
  } else {
    FinishBinarizeStream(decision->stream, all_arrived);
  }
  decision->reporter = nullptr;
  decision->stream = nullptr;
}

BilevelPage DescribeDecidedPage(const PageHeader& header, const PageDecision& decision) {
  return {decision.rows.get(), decision.target.row_bytes, header.width,
          header.height,       header.dots_per_meter_x,   header.dots_per_meter_y};
}
