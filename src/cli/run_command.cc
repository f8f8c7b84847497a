// RunCommand: the pages one after the other, each decoded in its own worker
// while the page before it is binarized and encoded; the output committed
// only when every page is in.
#include "cli/run_command.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/argument_warnings.h"
#include "cli/console.h"
#include "cli/failure_report.h"
#include "cli/output_file.h"
#include "cli/page_gate.h"
#include "cli/page_memory.h"
#include "cli/supervisor.h"
#include "cli/tiff_writer.h"
#include "threshold/threshold.h"

namespace {

// Where the binarized scanlines go: scanline y at rows + y * row_bytes.
struct BilevelRows {
  uint8_t* rows;
  size_t row_bytes;
};

void CopyScanline(void* context, uint32_t y, const uint8_t* bits) {
  const BilevelRows& target = *static_cast<const BilevelRows*>(context);
  std::memcpy(target.rows + size_t{y} * target.row_bytes, bits, target.row_bytes);
}

// The output as it is being written: the unnamed file and the TIFF in it.
struct Output {
  OutputFile file;
  TiffStream* tiff = nullptr;
};

bool OpenOutput(const CommandLine& command_line, Output* output, int* error) {
  if (!CreateOutputFile(command_line.output_file, &output->file, error)) return false;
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

// One line on a terminal, rewritten for every page and erased before
// anything else is printed and at the end; nothing when standard error is a
// file or a pipe.
struct Progress {
  bool shown;
  uint32_t page_count;
};

void ShowProgress(const Progress& progress, uint32_t page_index) {
  if (!progress.shown) return;
  std::fprintf(stderr, "\rpage %u of %u\033[K", page_index + 1, progress.page_count);
  std::fflush(stderr);
}

void EraseProgress(const Progress& progress) {
  if (!progress.shown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

// Five arguments whose first is an option are the plain form only when a file
// of that name exists; a user who meant the option reads why, and a way out
// that works: one more argument, or no such file.
void ExplainFiveArguments(const CommandLine& command_line) {
  if (!command_line.five_arguments || !NamesAnOption(command_line.input_file)) return;
  bool has_end_of_options = false;
  for (const char* text : {command_line.region_size_text, command_line.sensitivity_text,
                           command_line.lower_bound_text, command_line.upper_bound_text}) {
    has_end_of_options = has_end_of_options || std::strcmp(text, "--") == 0;
  }
  std::fprintf(stderr,
               "dorvik: \"%s\" names a file here, so the five arguments were read without "
               "options; to give options, %s\n",
               command_line.input_file,
               has_end_of_options ? "rename that file" : "put -- before the input");
}

// The four numbers and the stages for a page: the command line's, or with
// --auto the ones its worker chose from the whole page, a stage given on the
// command line standing in for the page's own, printed on standard error in
// the form that reads back to them.
PageChoice ChoiceFor(const CommandLine& command_line, const PageHeader& header, uint32_t page_index,
                     const Progress& progress) {
  WindowPlacement given_placement =
      command_line.centred ? WindowPlacement::kCentred : WindowPlacement::kOneBefore;
  if (!command_line.auto_parameters) {
    return {{command_line.region_size, command_line.sensitivity, command_line.lower_bound,
             command_line.upper_bound},
            command_line.despeckle_area,
            given_placement};
  }
  PageChoice chosen = {
      {header.region_size, header.sensitivity, header.lower_bound, header.upper_bound},
      command_line.despeckle_given ? command_line.despeckle_area : header.despeckle_area,
      header.centred == 1 ? WindowPlacement::kCentred : given_placement};
  EraseProgress(progress);
  std::fprintf(stderr, "dorvik: \"%s\" page %u: %s\n", command_line.input_file, page_index + 1,
               FormatPageChoice(chosen).c_str());
  return chosen;
}

// A page decided while its scanlines arrive: its binarized rows, and the
// grey scanlines given back as soon as no band reads them any more, so that
// the whole grey page is never held.
struct PageDecision {
  PageMemory rows;
  BilevelRows target = {nullptr, 0};
  BinarizeStream* stream = nullptr;
  const uint8_t* kept_to = nullptr;  // the grey pixels from here up are given back
  uint32_t despeckle_area = 0;       // the stage after the rule, once every row is decided
};

void DecideArrivedScanlines(void* context, const ReceivedPage& page, uint32_t lowest) {
  PageDecision& decision = *static_cast<PageDecision*>(context);
  uint32_t unread = ReportArrivedScanlines(decision.stream, lowest);
  decision.kept_to =
      ReleaseWholePages(page.pixels.get() + size_t{unread} * page.header.width, decision.kept_to);
}

// Starts deciding a page whose header is in: false when memory ran out.
bool StartDecision(const CommandLine& command_line, const ReceivedPage& page, uint32_t page_index,
                   const Progress& progress, PageDecision* decision) {
  const PageHeader& header = page.header;
  EraseProgress(progress);
  WarnAboutPalette(command_line, header);
  PageChoice choice = ChoiceFor(command_line, header, page_index, progress);
  const ThresholdParameters& parameters = choice.parameters;
  decision->despeckle_area = choice.despeckle_area;
  WarnAboutPictureSize(stderr, parameters.region_size, header.width, header.height);
  ShowProgress(progress, page_index);
  decision->target.row_bytes = (size_t{header.width} + 7) / 8;
  decision->rows = AllocatePageMemory(decision->target.row_bytes * header.height);
  decision->target.rows = decision->rows.get();
  decision->kept_to = page.pixels.get() + size_t{header.width} * header.height;
  if (!decision->rows) return false;
  decision->stream =
      StartBinarizeStream(page.pixels.get(), static_cast<ptrdiff_t>(header.width), header.width,
                          header.height, parameters.region_size, parameters.sensitivity,
                          parameters.lower_bound, parameters.upper_bound, command_line.thread_count,
                          KernelPath::kBest, CopyScanline, &decision->target, choice.placement);
  return decision->stream != nullptr;
}

// Whether a page whose reply's head is in is worth deciding while it
// arrives: one that the checks after it would refuse is not.
bool WorthDeciding(const CommandLine& command_line, uint32_t page_count, const WorkerReply& head) {
  const PageHeader& header = head.page.header;
  return head.failure == LoadFailure::kNone &&
         (page_count == 0 || header.page_count == page_count) && header.pixels_follow == 1 &&
         PassesGate(command_line, header) &&
         (!command_line.auto_parameters || header.parameters_chosen == 1);
}

// The checks on a page once its worker's reply is complete (finished: it
// was whole and the worker ended well), in the order of their lines: the
// load, a page count that agrees with the first page's (0 for the first page
// itself), the gate. False with the lines printed.
bool AcceptPage(const CommandLine& command_line, uint32_t page_index, uint32_t page_count,
                const Progress& progress, bool finished, WorkerVerdict* verdict,
                const WorkerLimits& limits) {
  bool loaded = finished && verdict->reply.failure == LoadFailure::kNone;
  const PageHeader& header = verdict->reply.page.header;
  if (loaded && page_count != 0 && header.page_count != page_count) {
    loaded = false;
    verdict->reply.failure = LoadFailure::kLoadFailed;
    verdict->reply.cause = FailureCause::kNoSuchPage;
  }
  if (loaded && PassesGate(command_line, header) &&
      (header.pixels_follow != 1 ||
       (command_line.auto_parameters && header.parameters_chosen != 1))) {
    // An 8-bit page sent without its pixels or, with --auto, its numbers:
    // the worker broke the rules.
    loaded = false;
    verdict->end = WorkerEnd::kMalformed;
    verdict->reply.failure = LoadFailure::kLoadFailed;
  }
  if (!loaded) {
    EraseProgress(progress);
    ReportLoadFailure(command_line.input_file, page_index, page_count, *verdict, limits);
    if (page_index == 0) ExplainFiveArguments(command_line);
    return false;
  }
  if (!PassesGate(command_line, header)) {
    EraseProgress(progress);
    PrintLine("Unsupported color mode.");
    ExplainRefusal(command_line, header);
    return false;
  }
  return true;
}

// Starts the worker of page page_index, or prints why it could not start.
bool StartPageWorker(const CommandLine& command_line, uint32_t page_index, uint32_t page_count,
                     bool held, const Progress& progress, Worker* worker) {
  WorkerVerdict verdict;
  if (StartWorker(command_line, page_index, page_count, held, worker, &verdict)) return true;
  EraseProgress(progress);
  ReportLoadFailure(command_line.input_file, page_index, page_count, verdict, worker->limits);
  return false;
}

// Where the pages stand: how many, what has been printed of them.
struct Run {
  uint32_t page_count = 0;      // in the file, from the first page's header
  uint32_t pages_to_write = 0;  // all of them, or the first
  uint32_t unread_pages = 0;    // left out without --all-pages
  uint32_t messages = 0;        // the library's, on every page so far
  Progress progress = {false, 0};
};

// Once page page_index has been decoded, the next page's worker decodes:
// it was started held a page early, or is started now, while the command has
// one thread. False with the line printed.
bool LetNextWorkerDecode(const CommandLine& command_line, uint32_t page_index, const Run& run,
                         Worker* next) {
  if (page_index + 1 >= run.pages_to_write) return true;
  if (next->pid > 0) {
    ReleaseWorker(next);
    return true;
  }
  return StartPageWorker(command_line, page_index + 1, run.page_count, false, run.progress, next);
}

// Receives page page_index, the head of whose reply is in verdict, deciding
// its scanlines as they arrive into *decision, while the next page's worker
// (*next) decodes. Then, with the command on one thread again and this
// page's worker gone, the worker of the page after that (*after) is started
// held, so that it has opened the file when its turn comes: started while
// this page was still being sent, it would hold its memory beside two
// pages. False with the lines printed and those workers abandoned.
bool ReceivePage(const CommandLine& command_line, uint32_t page_index, Run* run, Worker* worker,
                 WorkerVerdict* verdict, Worker* next, Worker* after, PageDecision* decision) {
  uint32_t count_to_agree = page_index == 0 ? 0 : run->page_count;
  bool unclean_already =
      command_line.strict &&
      (run->messages + verdict->reply.messages_printed > 0 || run->unread_pages > 0);
  bool deciding = !unclean_already && WorthDeciding(command_line, count_to_agree, verdict->reply);
  if (deciding && !LetNextWorkerDecode(command_line, page_index, *run, next)) {
    AbandonWorker(worker);
    AbandonWorker(next);
    return false;
  }
  bool started = deciding && StartDecision(command_line, verdict->reply.page, page_index,
                                           run->progress, decision);
  ScanlineWatcher watcher = {DecideArrivedScanlines, decision};
  bool finished = FinishWorker(worker, verdict, started ? &watcher : nullptr);
  if (decision->stream != nullptr) {
    FinishBinarizeStream(decision->stream, finished);
    decision->stream = nullptr;
  }
  verdict->reply.page.pixels.reset();
  run->messages += verdict->reply.messages_printed;
  bool accepted = AcceptPage(command_line, page_index, count_to_agree, run->progress, finished,
                             verdict, worker->limits);
  if (accepted && command_line.strict && (run->messages > 0 || run->unread_pages > 0)) {
    EraseProgress(run->progress);
    ReportUncleanDecoding(command_line.input_file, run->messages, run->unread_pages);
    accepted = false;
  }
  if (accepted && !started) {
    EraseProgress(run->progress);
    PrintLine("Not enough memory.");
    accepted = false;
  }
  if (accepted && page_index + 2 < run->pages_to_write) {
    accepted =
        StartPageWorker(command_line, page_index + 2, run->page_count, true, run->progress, after);
  }
  if (!accepted) {
    AbandonWorker(next);
    AbandonWorker(after);
  }
  return accepted;
}

// Appends a decided page to the TIFF, despeckled first if asked, giving back
// its rows. False with the line printed.
bool AppendDecidedPage(const CommandLine& command_line, const PageHeader& header,
                       uint32_t page_index, const Run& run, PageDecision* decision,
                       Output* output) {
  if (!RemoveSpecks(decision->rows.get(), decision->target.row_bytes, header.width, header.height,
                    decision->despeckle_area)) {
    decision->rows.reset();
    EraseProgress(run.progress);
    PrintLine("Not enough memory.");
    return false;
  }
  BilevelPage bilevel = {decision->rows.get(), decision->target.row_bytes, header.width,
                         header.height,        header.dots_per_meter_x,    header.dots_per_meter_y};
  bool appended = AppendBilevelPage(output->tiff, bilevel, page_index, run.pages_to_write);
  decision->rows.reset();
  if (appended) return true;
  int error = 0;
  FinishBilevelTiff(output->tiff, &error);
  output->tiff = nullptr;
  EraseProgress(run.progress);
  ReportCouldNotWrite(command_line.output_file, error);
  return false;
}

// Receives, decides and appends every page that is asked for, then commits
// the file. Each page is decided as its scanlines arrive, while the worker
// of the next page decodes; that worker decodes once this page's worker
// has decoded, so that one page is decoded at a time and about two are held.
int WritePages(const CommandLine& command_line, Worker* first_worker, WorkerVerdict* first,
               Output* output) {
  Run run;
  Worker worker = *first_worker;
  Worker next;  // the worker of page index + 1, once started
  WorkerVerdict verdict = std::move(*first);
  for (uint32_t index = 0; run.pages_to_write == 0 || index < run.pages_to_write; ++index) {
    if (index > 0 && !ReceiveReplyHead(&worker, &verdict)) {
      EraseProgress(run.progress);
      ReportLoadFailure(command_line.input_file, index, run.page_count, verdict, worker.limits);
      AbandonWorker(&next);
      return kExitFailure;
    }
    const PageHeader header = verdict.reply.page.header;
    if (index == 0 && verdict.reply.failure == LoadFailure::kNone) {
      run.page_count = header.page_count;
      run.pages_to_write = command_line.all_pages ? run.page_count : 1;
      run.unread_pages = command_line.all_pages ? 0 : run.page_count - 1;
      run.progress = {command_line.all_pages && run.page_count > 1 && isatty(STDERR_FILENO),
                      run.page_count};
    }
    Worker after;  // the worker of page index + 2
    PageDecision decision;
    if (!ReceivePage(command_line, index, &run, &worker, &verdict, &next, &after, &decision)) {
      return kExitFailure;
    }
    int error = 0;
    bool written = true;
    if (index == 0) {
      if (!command_line.all_pages) {
        WarnAboutUnreadPages(stderr, command_line.input_file, run.page_count);
      }
      // The output is created once the first page is in, so that a missing
      // input and an unwritable directory give only the line of the input.
      written = OpenOutput(command_line, output, &error);
      if (!written) ReportCouldNotWrite(command_line.output_file, error);
    }
    written = written && AppendDecidedPage(command_line, header, index, run, &decision, output);
    if (!written) {
      AbandonWorker(&next);
      AbandonWorker(&after);
      return kExitFailure;
    }
    worker = next;
    next = after;
    verdict = {};
  }
  EraseProgress(run.progress);
  int error = 0;
  if (!CommitOutput(output, &error)) {
    ReportCouldNotWrite(command_line.output_file, error);
    return kExitFailure;
  }
  return kExitSuccess;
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
  Worker worker;
  WorkerVerdict first;
  if (!StartWorker(command_line, 0, 0, false, &worker, &first)) {
    ReportLoadFailure(command_line.input_file, 0, 0, first, worker.limits);
    return kExitFailure;
  }
  if (!ReceiveReplyHead(&worker, &first)) {
    ReportLoadFailure(command_line.input_file, 0, 0, first, worker.limits);
    ExplainFiveArguments(command_line);
    return kExitFailure;
  }
  Output output;
  int status = WritePages(command_line, &worker, &first, &output);
  if (status != kExitSuccess) DiscardOutput(&output);
  return status;
}
