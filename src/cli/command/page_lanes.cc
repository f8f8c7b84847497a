// The lanes: each collects its decoder's pages in turn, one at a time, and
// hands each to the command; StopLanes ends them wherever they are.
#include "cli/command/page_lanes.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "threshold/remove_specks.h"
#include "threshold/thread_budget.h"

namespace {

// A book whose first page is smaller than this is taken a page at a time on
// the command's thread: a page of tiny pages costs less than waking a lane.
constexpr uint64_t kPixelsWorthALane = uint64_t{1} << 16;

// Receives the page's reply from its decoder, deciding it as it arrives,
// and codes it. The decoder is let go on its next page as soon as the head
// is in, as it would be in the page's turn.
void CollectPage(const LaneBook& book, Worker* decoder, uint32_t lane_count, uint32_t page_index,
                 CollectedPage* page) {
  WorkerVerdict& verdict = page->verdict;
  verdict.reply.hold_messages = true;
  // Moving the memory of the scanlines decided to where the next ones
  // arrive, a part at a time, has every CPU that runs a thread of the
  // command flush its address cache, and the lanes' band and coding threads
  // run on most of them: in huge pages, pixels and rows, a page costs a few
  // faults and releases, and up to 2 MiB more than it uses at each end of
  // its window.
  verdict.reply.huge_pages_wanted = true;
  page->head_received = ReceiveReplyHead(decoder, &verdict);
  page->head_messages.swap(verdict.reply.held_messages);
  page->head_warnings.swap(verdict.reply.warnings);
  page->head_messages_printed = verdict.reply.messages_printed;
  if (!page->head_received) return;
  const CommandLine& command_line = *book.command_line;
  page->judgement = JudgeHead(command_line, book.page_count, verdict.reply);
  bool accepted = page->judgement == PageJudgement::kAccepted;
  if (accepted && page_index + lane_count < book.pages_to_write) ReleaseWorker(decoder);
  page->decided = accepted && StartQuietDecision(command_line, verdict.reply.page,
                                                 book.thread_count, true, &page->decision);
  ScanlineWatcher watcher = WatcherFor(&page->decision);
  page->finished = FinishWorker(decoder, &verdict, page->decided ? &watcher : nullptr);
  FinishDecision(&page->decision, page->finished);
  verdict.reply.page.pixels.reset();
  if (!page->finished || !page->decided) return;
  const PageHeader& header = verdict.reply.page.header;
  PageDecision& decision = page->decision;
  page->rows_whole = RemoveSpecks(decision.rows.get(), decision.target.row_bytes, header.width,
                                  header.height, decision.despeckle_area);
  if (page->rows_whole) {
    page->coded = EncodeBilevelPage(DescribeDecidedPage(header, decision), book.thread_count,
                                    &page->strip, &page->coding_error);
  }
  decision.rows.reset();
}

// Whether the run ends at the page, whatever came before it: nothing after
// it is wanted then.
bool EndsRun(const CollectedPage* page) {
  return page == nullptr || !page->head_received || page->judgement != PageJudgement::kAccepted ||
         !page->decided || !page->finished || !page->coded;
}

// The page collected anew, or null when memory ran out (the decoder is then
// in no known state, and the run ends).
std::unique_ptr<CollectedPage> CollectNewPage(PageLanes* lanes, uint32_t lane_number,
                                              uint32_t page_index) {
  std::unique_ptr<CollectedPage> page(new (std::nothrow) CollectedPage);
  if (page == nullptr) return page;
  try {
    CollectPage(lanes->book, &(*lanes->decoders)[lane_number],
                static_cast<uint32_t>(lanes->lanes.size()), page_index, page.get());
  } catch (const std::bad_alloc&) {
    page.reset();
  }
  return page;
}

void RunLane(PageLanes* lanes, uint32_t lane_number) {
  Lane& lane = lanes->lanes[lane_number];
  uint32_t lane_count = static_cast<uint32_t>(lanes->lanes.size());
  for (uint32_t page_index = 1 + lane_number; page_index < lanes->book.pages_to_write;
       page_index += lane_count) {
    // The page the command gave back is let go of here, not on its thread.
    std::unique_ptr<CollectedPage> page;
    {
      std::unique_lock<std::mutex> lock(lanes->mutex);
      lane.changed.wait(lock, [&] { return lanes->stopping || lane.state == LaneState::kEmpty; });
      if (lanes->stopping) return;
      lane.state = LaneState::kWorking;
      lane.page_index = page_index;
      page.swap(lane.page);
    }
    page = CollectNewPage(lanes, lane_number, page_index);
    bool ends = EndsRun(page.get());
    {
      std::lock_guard<std::mutex> lock(lanes->mutex);
      lane.page = std::move(page);
      lane.state = LaneState::kReady;
    }
    lane.changed.notify_one();
    if (ends) return;
  }
}

}  // namespace

CollectedPage::~CollectedPage() { FreeG4Strip(&strip); }

void StartLanes(const LaneBook& book, std::vector<Worker>* decoders, PageLanes* lanes) {
  lanes->book = book;
  lanes->decoders = decoders;
  // One decoder keeps its pages on the command's own thread.
  if (decoders->size() < 2 || book.first_page_pixels < kPixelsWorthALane) return;
  unsigned threads = book.thread_count != 0 ? book.thread_count : UsableCpuCount();
  lanes->book.thread_count = std::max(1u, threads / static_cast<unsigned>(decoders->size()));
  lanes->lanes = std::vector<Lane>(decoders->size());
  for (size_t number = 0; number < decoders->size(); ++number) {
    Lane& lane = lanes->lanes[number];
    lane.channel = (*decoders)[number].channel;
    try {
      lane.thread = std::thread(RunLane, lanes, static_cast<uint32_t>(number));
      lane.started = true;
    } catch (const std::system_error&) {
      // Its pages are collected on the command's thread, in their turn.
    }
  }
}

bool LanesStarted(const PageLanes& lanes) { return !lanes.lanes.empty(); }

CollectedPage* TakeCollectedPage(PageLanes* lanes, uint32_t page_index) {
  Lane& lane = lanes->lanes[(page_index - 1) % lanes->lanes.size()];
  if (!lane.started) {
    lane.page = CollectNewPage(lanes, (page_index - 1) % lanes->lanes.size(), page_index);
    return lane.page.get();
  }
  std::unique_lock<std::mutex> lock(lanes->mutex);
  lane.changed.wait(
      lock, [&] { return lane.state == LaneState::kReady && lane.page_index == page_index; });
  return lane.page.get();
}

void ReturnCollectedPage(PageLanes* lanes, uint32_t page_index) {
  Lane& lane = lanes->lanes[(page_index - 1) % lanes->lanes.size()];
  if (!lane.started) {
    lane.page.reset();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(lanes->mutex);
    lane.state = LaneState::kEmpty;
  }
  lane.changed.notify_one();
}

void StopLanes(PageLanes* lanes) {
  {
    std::lock_guard<std::mutex> lock(lanes->mutex);
    lanes->stopping = true;
  }
  for (Lane& lane : lanes->lanes) lane.changed.notify_one();
  // A lane waiting on its decoder finds the reply cut short, and kills and
  // reaps the decoder. Its lane may have closed the socket already, and the
  // number be another descriptor's by now: not a socket (the command makes
  // none once the lanes run), which the call leaves alone.
  for (Lane& lane : lanes->lanes) shutdown(lane.channel, SHUT_RDWR);
  for (Lane& lane : lanes->lanes) {
    if (lane.started) lane.thread.join();
    lane.started = false;
    lane.page.reset();
  }
  lanes->lanes.clear();
}
