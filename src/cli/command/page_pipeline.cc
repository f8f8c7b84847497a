// The page pipeline's steps: the workers started, let go, received and
// reaped in their turn, and the judgement of each page's header.
#include "cli/command/page_pipeline.h"

#include "cli/command/failure_report.h"
#include "cli/library_messages.h"

namespace {

// Starts the worker of pages into worker; false with verdict saying why not.
bool StartPageWorker(PagePipeline* pipeline, const WorkerPages& pages, bool held, Worker* worker,
                     WorkerVerdict* verdict) {
  return StartWorker(*pipeline->command_line, pages, pipeline->page_count,
                     pipeline->directories_are_pages, held, worker, verdict);
}

void ReportNotStarted(const PagePipeline& pipeline, uint32_t page_index,
                      const WorkerVerdict& verdict, const WorkerLimits& limits) {
  EraseProgress(pipeline.progress);
  ReportLoadFailure(pipeline.command_line->input_file, page_index, pipeline.page_count, verdict,
                    limits);
}

// The worker that decodes page page_index, of a pipeline or a const one.
template <typename Pipeline>
auto& WorkerOf(Pipeline* pipeline, uint32_t page_index) {
  if (page_index == 0) return pipeline->first_page;
  return pipeline->decoders[(page_index - 1) % pipeline->decoders.size()];
}

// The decoders of the pages after the first, each held on its first page,
// then let go: the command has one thread still. Where processes or
// descriptors run out after the first decoder, the book makes do with those
// that could start (inherited limits may allow fewer than the CPUs). False
// with the line printed.
bool StartDecoders(PagePipeline* pipeline) {
  uint32_t end = pipeline->pages_to_write;
  uint32_t count = ChooseDecoderCount(*pipeline->command_line, end - 1);
  for (;;) {
    pipeline->decoders.assign(count, Worker{});
    WorkerVerdict verdict;
    uint32_t started = 0;
    while (started < count && StartPageWorker(pipeline, {1 + started, count, end}, true,
                                              &pipeline->decoders[started], &verdict)) {
      ++started;
    }
    if (started == count) break;
    if (started == 0) {
      ReportNotStarted(*pipeline, 1, verdict, pipeline->decoders[0].limits);
      return false;
    }
    // Each decoder's pages depend on their number: the ones started give
    // way to fewer.
    for (Worker& decoder : pipeline->decoders) AbandonWorker(&decoder);
    count = started;
  }
  for (Worker& decoder : pipeline->decoders) ReleaseWorker(&decoder);
  return true;
}

// The page count that the current page's must agree with: none for the
// first page, which tells it.
uint32_t CountToAgree(const PagePipeline& pipeline) {
  return pipeline.page_index == 0 ? 0 : pipeline.page_count;
}

void ReportCurrentLoadFailure(const PagePipeline& pipeline) {
  const CommandLine& command_line = *pipeline.command_line;
  EraseProgress(pipeline.progress);
  ReportLoadFailure(command_line.input_file, pipeline.page_index, CountToAgree(pipeline),
                    pipeline.verdict, WorkerOf(&pipeline, pipeline.page_index).limits);
  if (pipeline.page_index == 0) ExplainFiveArguments(command_line);
}

// libtiff's warnings that have come with the current page's reply so far.
void ReportCurrentWarnings(PagePipeline* pipeline) {
  std::vector<std::string>& warnings = pipeline->verdict.reply.warnings;
  if (warnings.empty()) return;
  EraseProgress(pipeline->progress);
  ReportLibraryWarnings(pipeline->command_line->input_file, pipeline->page_index,
                        pipeline->page_count, &warnings, &pipeline->warnings_printed);
}

// A TIFF one of whose directories cannot be read: with --all-pages nothing
// of it is written, without it the first page is, with the reason on
// standard error (and --strict fails, the pages from it on being unread).
bool AcceptDamagedBook(PagePipeline* pipeline) {
  const CommandLine& command_line = *pipeline->command_line;
  uint32_t damaged_index = pipeline->verdict.reply.page.header.damaged_page - 1;
  if (!command_line.all_pages) {
    ReportUnreadableDirectory(command_line.input_file, damaged_index, pipeline->page_count);
    return true;
  }
  WorkerVerdict damaged;
  damaged.reply.failure = LoadFailure::kLoadFailed;
  damaged.reply.cause = FailureCause::kUnreadableDirectory;
  ReportLoadFailure(command_line.input_file, damaged_index, pipeline->page_count, damaged,
                    pipeline->first_page.limits);
  return false;
}

}  // namespace

bool StartPipeline(const CommandLine& command_line, PagePipeline* pipeline) {
  pipeline->command_line = &command_line;
  WorkerVerdict verdict;
  if (StartPageWorker(pipeline, {0, 0, 1}, false, &pipeline->first_page, &verdict)) return true;
  ReportNotStarted(*pipeline, 0, verdict, pipeline->first_page.limits);
  return false;
}

bool ReceivePageHead(PagePipeline* pipeline) {
  const CommandLine& command_line = *pipeline->command_line;
  if (!ReceiveReplyHead(&WorkerOf(pipeline, pipeline->page_index), &pipeline->verdict)) {
    ReportCurrentWarnings(pipeline);
    ReportCurrentLoadFailure(*pipeline);
    return false;
  }
  const WorkerReply& head = pipeline->verdict.reply;
  if (pipeline->page_index == 0 && head.failure == LoadFailure::kNone) {
    pipeline->page_count = head.page.header.page_count;
    pipeline->directories_are_pages = head.page.header.directories_are_pages == 1;
    pipeline->pages_to_write = command_line.all_pages ? pipeline->page_count : 1;
    pipeline->unread_pages = command_line.all_pages ? 0 : pipeline->page_count - 1;
    pipeline->progress = ChooseProgress(pipeline->pages_to_write, pipeline->page_count);
  }
  if (pipeline->page_index == 0 && head.failure == LoadFailure::kNone &&
      head.page.header.damaged_page != 0 && !AcceptDamagedBook(pipeline)) {
    return false;
  }
  ReportCurrentWarnings(pipeline);
  pipeline->judgement = JudgeHead(command_line, CountToAgree(*pipeline), head);
  return true;
}

bool PageCollected(const PagePipeline& pipeline) {
  return pipeline.page_index > 0 && LanesStarted(pipeline.lanes);
}

CollectedPage* TakePageHead(PagePipeline* pipeline) {
  CollectedPage* page = TakeCollectedPage(&pipeline->lanes, pipeline->page_index);
  if (page == nullptr) {
    EraseProgress(pipeline->progress);
    ReportNoMemory();
    return nullptr;
  }
  for (const HeldMessage& message : page->head_messages) {
    ReportLibraryMessage(message.format_id, message.text.c_str());
  }
  // The reply as it stood once its head was in; the page keeps what came
  // after it for TakePageRest.
  pipeline->verdict = std::move(page->verdict);
  WorkerReply& reply = pipeline->verdict.reply;
  WorkerReply& rest = page->verdict.reply;
  rest.warnings.swap(reply.warnings);
  reply.warnings.swap(page->head_warnings);
  rest.held_messages.swap(reply.held_messages);
  rest.messages_printed = reply.messages_printed;
  reply.messages_printed = page->head_messages_printed;
  ReportCurrentWarnings(pipeline);
  if (!page->head_received) {
    ReportCurrentLoadFailure(*pipeline);
    return nullptr;
  }
  pipeline->judgement = page->judgement;
  return page;
}

bool TakePageRest(PagePipeline* pipeline, CollectedPage* page) {
  WorkerReply& reply = pipeline->verdict.reply;
  WorkerReply& rest = page->verdict.reply;
  for (const HeldMessage& message : rest.held_messages) {
    ReportLibraryMessage(message.format_id, message.text.c_str());
  }
  reply.warnings.swap(rest.warnings);
  reply.messages_printed = rest.messages_printed;
  ReportCurrentWarnings(pipeline);
  pipeline->messages += reply.messages_printed;
  return page->finished;
}

bool WorthDeciding(const PagePipeline& pipeline) {
  bool unclean_already = pipeline.command_line->strict &&
                         (pipeline.messages + pipeline.verdict.reply.messages_printed > 0 ||
                          pipeline.unread_pages > 0);
  return !unclean_already && pipeline.judgement == PageJudgement::kAccepted;
}

const ReceivedPage& CurrentPage(const PagePipeline& pipeline) {
  return pipeline.verdict.reply.page;
}

bool LetNextPageDecode(PagePipeline* pipeline) {
  if (!MorePages(*pipeline)) return true;
  if (pipeline->page_index == 0) {
    if (!StartDecoders(pipeline)) return false;
    const CommandLine& command_line = *pipeline->command_line;
    const PageHeader& header = CurrentPage(*pipeline).header;
    StartLanes({&command_line, pipeline->page_count, pipeline->pages_to_write,
                command_line.thread_count, uint64_t{header.width} * header.height},
               &pipeline->decoders, &pipeline->lanes);
    return true;
  }
  // The current page's decoder has the page its turn ahead.
  uint32_t ahead = pipeline->page_index + static_cast<uint32_t>(pipeline->decoders.size());
  if (ahead < pipeline->pages_to_write) ReleaseWorker(&WorkerOf(pipeline, pipeline->page_index));
  return true;
}

bool ReceivePageRest(PagePipeline* pipeline, const ScanlineWatcher* watcher) {
  bool finished =
      FinishWorker(&WorkerOf(pipeline, pipeline->page_index), &pipeline->verdict, watcher);
  ReportCurrentWarnings(pipeline);
  pipeline->messages += pipeline->verdict.reply.messages_printed;
  return finished;
}

bool AcceptPage(PagePipeline* pipeline, bool finished, bool decided) {
  const CommandLine& command_line = *pipeline->command_line;
  WorkerVerdict& verdict = pipeline->verdict;
  verdict.reply.page.pixels.reset();
  // A worker that did not send all of its reply or did not end well failed
  // the load, whatever its head said.
  PageJudgement judgement = finished ? pipeline->judgement : PageJudgement::kLoadFailed;
  if (judgement == PageJudgement::kNoSuchPage) {
    verdict.reply.failure = LoadFailure::kLoadFailed;
    verdict.reply.cause = FailureCause::kNoSuchPage;
  } else if (judgement == PageJudgement::kMalformed) {
    // The worker broke the rules.
    verdict.end = WorkerEnd::kMalformed;
    verdict.reply.failure = LoadFailure::kLoadFailed;
  }
  if (judgement != PageJudgement::kAccepted && judgement != PageJudgement::kRefused) {
    ReportCurrentLoadFailure(*pipeline);
    return false;
  }
  if (judgement == PageJudgement::kRefused) {
    EraseProgress(pipeline->progress);
    ReportRefusedPage(command_line, verdict.reply.page.header, pipeline->page_index);
    return false;
  }
  if (command_line.strict && (pipeline->messages > 0 || pipeline->unread_pages > 0)) {
    EraseProgress(pipeline->progress);
    ReportUncleanDecoding(command_line.input_file, pipeline->messages, pipeline->unread_pages);
    return false;
  }
  if (decided) return true;
  EraseProgress(pipeline->progress);
  ReportNoMemory();
  return false;
}

bool MorePages(const PagePipeline& pipeline) {
  return pipeline.page_index + 1 < pipeline.pages_to_write;
}

void AdvancePipeline(PagePipeline* pipeline) {
  ++pipeline->page_index;
  pipeline->verdict = {};
  pipeline->judgement = PageJudgement::kLoadFailed;
}

void AbandonPipeline(PagePipeline* pipeline) {
  StopLanes(&pipeline->lanes);
  AbandonWorker(&pipeline->first_page);
  for (Worker& decoder : pipeline->decoders) AbandonWorker(&decoder);
}
