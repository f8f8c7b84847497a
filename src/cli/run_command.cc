// RunCommand: the pages one after the other, each decided as its scanlines
// arrive from its worker while the next page's worker decodes; the output
// committed only when every page is in.
#include "cli/run_command.h"

#include <signal.h>

#include <new>
#include <string>

#include "cli/command/argument_warnings.h"
#include "cli/command/failure_report.h"
#include "cli/command/page_decision.h"
#include "cli/command/page_pipeline.h"
#include "cli/output/decided_strip.h"
#include "cli/output/g4_encoder.h"
#include "cli/output/output_file.h"
#include "cli/output/output_target.h"
#include "cli/output/tiff_writer.h"
#include "threshold/remove_specks.h"

namespace {

// The output as it is being written: the unnamed file and the TIFF in it.
struct Output {
  std::string path;  // the file -o names, a symbolic link followed
  OutputFile file;
  TiffStream* tiff = nullptr;
};

bool OpenOutput(const CommandLine& command_line, Output* output, int* error) {
  if (!CreateOutputFile(output->path.c_str(), &output->file, error)) return false;
  TiffStreamOptions options;
  options.thread_count = command_line.thread_count;
  // Past 4 GiB the pages written so far move into a BigTIFF in a new file.
  options.replace_file = [](void* context, int* replace_error) {
    return ReplaceOutputFile(static_cast<OutputFile*>(context), replace_error);
  };
  options.replace_context = &output->file;
  output->tiff = StartBilevelTiff(output->file.descriptor, options, error);
  if (output->tiff != nullptr) return true;
  DiscardOutputFile(&output->file);
  return false;
}

void DiscardOutput(Output* output) {
  if (output->tiff != nullptr) AbandonBilevelTiff(output->tiff);
  output->tiff = nullptr;
  if (output->file.descriptor >= 0) DiscardOutputFile(&output->file);
}

bool CommitOutput(Output* output, int* error) {
  TiffStream* tiff = output->tiff;
  output->tiff = nullptr;
  if (!FinishBilevelTiff(tiff, error)) {
    DiscardOutputFile(&output->file);
    return false;
  }
  return CommitOutputFile(&output->file, error);
}

// The output is created once the first page is in, so that a missing input
// and an unwritable directory give only the line of the input. False with
// the line printed.
bool StartOutput(const CommandLine& command_line, const PagePipeline& pipeline, Output* output) {
  if (!command_line.all_pages) {
    WarnAboutUnreadPages(stderr, command_line.input_file, pipeline.page_count);
  }
  int error = 0;
  if (OpenOutput(command_line, output, &error)) return true;
  EraseProgress(pipeline.progress);
  ReportCouldNotWrite(command_line.output_file, error);
  return false;
}

// After a page that could not be appended: the TIFF is given up, and why is
// printed.
void ReportAppendFailure(const CommandLine& command_line, const PagePipeline& pipeline,
                         Output* output) {
  int error = 0;
  FinishBilevelTiff(output->tiff, &error);
  output->tiff = nullptr;
  EraseProgress(pipeline.progress);
  ReportCouldNotWrite(command_line.output_file, error);
}

// Appends a strip coded before the page's turn to be written; where it could
// not be coded, the TIFF fails with coding_error.
bool AppendCodedStrip(const PagePipeline& pipeline, const BilevelPage& bilevel, bool coded,
                      int coding_error, G4Strip* strip, Output* output) {
  if (!coded) {
    FailBilevelTiff(output->tiff, coding_error);
    return false;
  }
  return AppendEncodedPage(output->tiff, bilevel, strip, pipeline.page_index,
                           pipeline.pages_to_write);
}

// Appends the strip coded while the page was decided.
bool AppendDecidedStrip(const PagePipeline& pipeline, const BilevelPage& bilevel,
                        PageDecision* decision, Output* output) {
  G4Strip strip;
  int error = 0;
  bool coded = FinishDecidedStrip(decision->coding, &strip, &error);
  decision->coding = nullptr;
  bool appended = AppendCodedStrip(pipeline, bilevel, coded, error, &strip, output);
  FreeG4Strip(&strip);
  return appended;
}

// Appends the decided page to the TIFF, its strip coded already, or
// despeckled first if asked and coded now, giving back its rows. False with
// the line printed.
bool AppendDecidedPage(const CommandLine& command_line, const PagePipeline& pipeline,
                       PageDecision* decision, Output* output) {
  const PageHeader& header = CurrentPage(pipeline).header;
  if (!RemoveSpecks(decision->rows.get(), decision->target.row_bytes, header.width, header.height,
                    decision->despeckle_area)) {
    decision->rows.reset();
    EraseProgress(pipeline.progress);
    ReportNoMemory();
    return false;
  }
  BilevelPage bilevel = DescribeDecidedPage(header, *decision);
  bool appended =
      decision->coding != nullptr
          ? AppendDecidedStrip(pipeline, bilevel, decision, output)
          : AppendBilevelPage(output->tiff, bilevel, pipeline.page_index, pipeline.pages_to_write);
  decision->rows.reset();
  if (appended) return true;
  ReportAppendFailure(command_line, pipeline, output);
  return false;
}

// Appends a page that its lane has despeckled and coded. False with the
// line printed.
bool AppendCollectedPage(const CommandLine& command_line, const PagePipeline& pipeline,
                         CollectedPage* page, Output* output) {
  if (!page->rows_whole) {
    EraseProgress(pipeline.progress);
    ReportNoMemory();
    return false;
  }
  // Its rows were given back once coded.
  BilevelPage bilevel = DescribeDecidedPage(CurrentPage(pipeline).header, page->decision);
  if (AppendCodedStrip(pipeline, bilevel, page->coded, page->coding_error, &page->strip, output)) {
    return true;
  }
  ReportAppendFailure(command_line, pipeline, output);
  return false;
}

// A page after the first that its lane has collected, in its turn: the
// lines that came with it and that go with deciding it, as if it had been
// received now, then its judgement and its strip appended. False with the
// lines printed.
bool WriteCollectedPage(const CommandLine& command_line, PagePipeline* pipeline, Output* output) {
  CollectedPage* page = TakePageHead(pipeline);
  if (page == nullptr) return false;
  bool deciding = WorthDeciding(*pipeline);
  if (deciding) {
    AnnounceDecision(command_line, CurrentPage(*pipeline).header, pipeline->page_index,
                     pipeline->progress);
  }
  bool finished = TakePageRest(pipeline, page);
  if (!AcceptPage(pipeline, finished, deciding && page->decided) ||
      !AppendCollectedPage(command_line, *pipeline, page, output)) {
    return false;
  }
  ReturnCollectedPage(&pipeline->lanes, pipeline->page_index);
  return true;
}

// Every page that is asked for, in order: start its worker (or let the one
// started early decode), receive the head of its reply and judge it, decide
// its scanlines as they arrive, append it; then commit the file. False with
// the lines printed.
bool WritePages(const CommandLine& command_line, PagePipeline* pipeline, Output* output) {
  if (!StartPipeline(command_line, pipeline)) return false;
  for (;;) {
    if (PageCollected(*pipeline)) {
      if (!WriteCollectedPage(command_line, pipeline, output)) return false;
      if (!MorePages(*pipeline)) break;
      AdvancePipeline(pipeline);
      continue;
    }
    if (!ReceivePageHead(pipeline)) return false;
    bool deciding = WorthDeciding(*pipeline);
    if (deciding && !LetNextPageDecode(pipeline)) return false;
    PageDecision decision;
    bool decided = deciding && StartDecision(command_line, CurrentPage(*pipeline),
                                             pipeline->page_index, pipeline->progress, &decision);
    ScanlineWatcher watcher = WatcherFor(&decision);
    bool finished = ReceivePageRest(pipeline, decided ? &watcher : nullptr);
    FinishDecision(&decision, finished);
    if (!AcceptPage(pipeline, finished, decided)) return false;
    if (pipeline->page_index == 0 && !StartOutput(command_line, *pipeline, output)) return false;
    if (!AppendDecidedPage(command_line, *pipeline, &decision, output)) return false;
    if (!MorePages(*pipeline)) break;
    AdvancePipeline(pipeline);
  }
  EraseProgress(pipeline->progress);
  int error = 0;
  if (CommitOutput(output, &error)) return true;
  ReportCouldNotWrite(command_line.output_file, error);
  return false;
}

}  // namespace

int RunCommand(const CommandLine& command_line) {
  if (!command_line.auto_parameters) {
    WarnAboutArgumentTexts(stderr, command_line.region_size_text, command_line.sensitivity_text,
                           command_line.lower_bound_text, command_line.upper_bound_text);
    WarnAboutParameters(stderr, command_line.region_size, command_line.lower_bound,
                        command_line.upper_bound);
  }
  // A file-size limit makes writes fail with EFBIG, reported like any other
  // failed write, instead of killing the command halfway.
  signal(SIGXFSZ, SIG_IGN);
  PagePipeline pipeline;
  Output output;
  bool written = false;
  // The standard library's strings and containers say that memory ran out
  // only by throwing; nothing of the command's own throws.
  try {
    written = ChooseOutputTarget(command_line.output_file, command_line.input_file, &output.path) &&
              WritePages(command_line, &pipeline, &output);
  } catch (const std::bad_alloc&) {
    EraseProgress(pipeline.progress);
    ReportNoMemory();
  }
  AbandonPipeline(&pipeline);
  if (written) return kExitSuccess;
  DiscardOutput(&output);
  return kExitFailure;
}
