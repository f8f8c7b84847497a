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

// The four numbers for a page: the command line's, or with --auto the
// page's own, printed on standard error in the form that reads back to them.
ThresholdParameters ParametersFor(const CommandLine& command_line, const ReceivedPage& page,
                                  uint32_t page_index, const Progress& progress) {
  if (!command_line.auto_parameters) {
    return {command_line.region_size, command_line.sensitivity, command_line.lower_bound,
            command_line.upper_bound};
  }
  const PageHeader& header = page.header;
  ThresholdParameters chosen = ChooseThresholdParameters(
      page.pixels.get(), static_cast<ptrdiff_t>(header.width), header.width, header.height,
      DotsPerInch(header.dots_per_meter_x), DotsPerInch(header.dots_per_meter_y));
  EraseProgress(progress);
  std::fprintf(stderr, "dorvik: \"%s\" page %u: %s\n", command_line.input_file, page_index + 1,
               FormatThresholdParameters(chosen).c_str());
  return chosen;
}

// Binarizes one page and appends it to the TIFF; its grey pixels are given
// back first. False, with the line printed, when memory or the write fails.
bool BinarizeAndAppend(const CommandLine& command_line, ReceivedPage* page, uint32_t page_index,
                       uint32_t page_count, const Progress& progress, Output* output) {
  const PageHeader& header = page->header;
  ThresholdParameters parameters = ParametersFor(command_line, *page, page_index, progress);
  WarnAboutPictureSize(stderr, parameters.region_size, header.width, header.height);
  ShowProgress(progress, page_index);
  BilevelRows target = {nullptr, (size_t{header.width} + 7) / 8};
  PageMemory rows = AllocatePageMemory(target.row_bytes * header.height);
  target.rows = rows.get();
  if (!rows ||
      !BinarizePixels(page->pixels.get(), static_cast<ptrdiff_t>(header.width), header.width,
                      header.height, parameters.region_size, parameters.sensitivity,
                      parameters.lower_bound, parameters.upper_bound, command_line.thread_count,
                      KernelPath::kBest, CopyScanline, &target)) {
    EraseProgress(progress);
    PrintLine("Not enough memory.");
    return false;
  }
  page->pixels.reset();
  BilevelPage bilevel = {rows.get(),    target.row_bytes,        header.width,
                         header.height, header.dots_per_meter_x, header.dots_per_meter_y};
  if (!AppendBilevelPage(output->tiff, bilevel, page_index, page_count)) {
    int error = 0;
    FinishBilevelTiff(output->tiff, &error);
    output->tiff = nullptr;
    EraseProgress(progress);
    ReportCouldNotWrite(command_line.output_file, error);
    return false;
  }
  return true;
}

// A page that came from its worker, checked: the gate, and a page count
// that agrees with the first page's (0 for the first page itself). False
// with the lines printed.
bool TakePage(const CommandLine& command_line, uint32_t page_index, uint32_t page_count,
              const Progress& progress, Worker* worker, WorkerVerdict* verdict) {
  bool loaded = FinishWorker(worker, verdict) && verdict->reply.failure == LoadFailure::kNone;
  const PageHeader& header = verdict->reply.page.header;
  if (loaded && page_count != 0 && header.page_count != page_count) {
    loaded = false;
    verdict->reply.failure = LoadFailure::kLoadFailed;
    verdict->reply.cause = FailureCause::kNoSuchPage;
  }
  if (loaded && PassesGate(command_line, header) && !verdict->reply.page.pixels) {
    // An 8-bit page sent without its pixels: the worker broke the rules.
    loaded = false;
    verdict->end = WorkerEnd::kMalformed;
    verdict->reply.failure = LoadFailure::kLoadFailed;
  }
  if (!loaded) {
    EraseProgress(progress);
    ReportLoadFailure(command_line.input_file, page_index, page_count, *verdict, worker->limits);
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
                     const Progress& progress, Worker* worker) {
  WorkerVerdict verdict;
  if (StartWorker(command_line, page_index, page_count, worker, &verdict)) return true;
  EraseProgress(progress);
  ReportLoadFailure(command_line.input_file, page_index, page_count, verdict, worker->limits);
  return false;
}

// Decodes, binarizes and appends every page that is asked for, then commits
// the file. The worker of the next page decodes while this page is
// binarized and encoded; the worker after it is started as soon as the next
// one has its page, before that page is received, so that the decoding goes
// on while pages are received. Each worker gives back its page as it sends
// it, so that about two pages are held at any moment, and each is started
// between pages, while the command has one thread.
int WritePages(const CommandLine& command_line, WorkerVerdict* first, const Progress& progress,
               Output* output) {
  uint32_t page_count = first->reply.page.header.page_count;
  uint32_t pages_to_write = command_line.all_pages ? page_count : 1;
  uint32_t messages = first->reply.messages_printed;
  ReceivedPage page = std::move(first->reply.page);
  Worker next;  // the worker of page index + 1
  if (pages_to_write > 1 && !StartPageWorker(command_line, 1, page_count, progress, &next)) {
    return kExitFailure;
  }
  for (uint32_t index = 0; index < pages_to_write; ++index) {
    EraseProgress(progress);
    WarnAboutPalette(command_line, page.header);
    bool appended = BinarizeAndAppend(command_line, &page, index, pages_to_write, progress, output);
    page = {};
    bool more = index + 1 < pages_to_write;
    if (!appended) {
      if (more) AbandonWorker(&next);
      return kExitFailure;
    }
    if (!more) break;
    Worker after;  // the worker of page index + 2
    bool further = index + 2 < pages_to_write;
    if (further) AwaitWorker(&next);
    if (further && !StartPageWorker(command_line, index + 2, page_count, progress, &after)) {
      AbandonWorker(&next);
      return kExitFailure;
    }
    WorkerVerdict verdict;
    bool taken = TakePage(command_line, index + 1, page_count, progress, &next, &verdict);
    messages += verdict.reply.messages_printed;
    if (taken && command_line.strict && messages > 0) {
      EraseProgress(progress);
      ReportUncleanDecoding(command_line.input_file, messages, 0);
      taken = false;
    }
    if (!taken) {
      if (further) AbandonWorker(&after);
      return kExitFailure;
    }
    page = std::move(verdict.reply.page);
    next = after;
  }
  EraseProgress(progress);
  int error = 0;
  if (!CommitOutput(output, &error)) {
    ReportCouldNotWrite(command_line.output_file, error);
    return kExitFailure;
  }
  return kExitSuccess;
}

// Five arguments are always the plain form; a user who meant one of them as
// an option reads only that the file was not found.
void ExplainFiveArguments(const CommandLine& command_line) {
  if (!command_line.five_arguments || !NamesAnOption(command_line.input_file)) return;
  std::fprintf(stderr,
               "dorvik: with exactly five arguments there are no options, so \"%s\" was taken "
               "for the input file; put -- before the input to make room for options\n",
               command_line.input_file);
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
  Progress no_progress = {false, 0};
  if (!StartWorker(command_line, 0, 0, &worker, &first)) {
    ReportLoadFailure(command_line.input_file, 0, 0, first, worker.limits);
    return kExitFailure;
  }
  if (!TakePage(command_line, 0, 0, no_progress, &worker, &first)) {
    if (first.reply.failure != LoadFailure::kNone) ExplainFiveArguments(command_line);
    return kExitFailure;
  }
  const PageHeader& header = first.reply.page.header;
  uint32_t unread_pages = command_line.all_pages ? 0 : header.page_count - 1;
  if (command_line.strict && (first.reply.messages_printed > 0 || unread_pages > 0)) {
    ReportUncleanDecoding(command_line.input_file, first.reply.messages_printed, unread_pages);
    return kExitFailure;
  }
  if (!command_line.all_pages) {
    WarnAboutUnreadPages(stderr, command_line.input_file, header.page_count);
  }
  // The output is created once the first page is in, so that a missing
  // input and an unwritable directory give only the line of the input.
  Output output;
  int error = 0;
  if (!OpenOutput(command_line, &output, &error)) {
    ReportCouldNotWrite(command_line.output_file, error);
    return kExitFailure;
  }
  Progress progress = {command_line.all_pages && header.page_count > 1 && isatty(STDERR_FILENO),
                       header.page_count};
  int status = WritePages(command_line, &first, progress, &output);
  if (status != kExitSuccess) DiscardOutput(&output);
  return status;
}
