// RunCommand: decode, gate, binarise every page, encode, commit.
#include "cli/run_command.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/argument_warnings.h"
#include "cli/console.h"
#include "cli/load_input.h"
#include "cli/output_file.h"
#include "cli/supervisor.h"
#include "cli/tiff_writer.h"
#include "threshold/threshold.h"

namespace {

struct FreeRows {
  void operator()(uint8_t* rows) const { std::free(rows); }
};

// One page's 1-bit result, scanline y at rows + y * row_bytes.
struct BinarisedPage {
  std::unique_ptr<uint8_t, FreeRows> rows;
  BilevelPage page;
};

void CopyScanline(void* context, uint32_t y, const uint8_t* bits) {
  const BilevelPage& page = *static_cast<const BilevelPage*>(context);
  std::memcpy(const_cast<uint8_t*>(page.rows) + size_t{y} * page.row_bytes, bits, page.row_bytes);
}

bool Binarise(const CommandLine& command_line, const ReceivedPage& received,
              BinarisedPage* result) {
  const PageHeader& header = received.header;
  BilevelPage& page = result->page;
  page.width = header.width;
  page.height = header.height;
  page.row_bytes = (size_t{header.width} + 7) / 8;
  page.dots_per_meter_x = header.dots_per_meter_x;
  page.dots_per_meter_y = header.dots_per_meter_y;
  result->rows.reset(static_cast<uint8_t*>(std::malloc(page.row_bytes * header.height)));
  if (!result->rows) return false;
  page.rows = result->rows.get();
  return BinarizePixels(received.pixels.get(), static_cast<ptrdiff_t>(header.width), header.width,
                        header.height, command_line.region_size, command_line.sensitivity,
                        command_line.lower_bound, command_line.upper_bound,
                        command_line.thread_count, KernelPath::kBest, CopyScanline, &page);
}

void PrintCouldNotWrite(const CommandLine& command_line) {
  PrintLine("Could not write \"", command_line.output_file, "\".");
}

bool WriteOutput(const CommandLine& command_line, const std::vector<BilevelPage>& pages) {
  OutputFile file;
  int error = 0;
  if (!CreateOutputFile(command_line.output_file, &file, &error)) return false;
  TiffStreamOptions options;
  options.thread_count = command_line.thread_count;
  options.replace_file = [](void* context, int* replace_error) {
    return ReplaceOutputFile(static_cast<OutputFile*>(context), replace_error);
  };
  options.replace_context = &file;
  TiffStream* stream = StartBilevelTiff(file.descriptor, options, &error);
  bool written = stream != nullptr;
  for (size_t index = 0; written && index < pages.size(); ++index) {
    written = AppendBilevelPage(stream, pages[index], static_cast<uint32_t>(index),
                                static_cast<uint32_t>(pages.size()));
  }
  if (stream != nullptr) written = FinishBilevelTiff(stream, &error) && written;
  if (!written) {
    DiscardOutputFile(&file);
    return false;
  }
  return CommitOutputFile(&file, &error);
}

}  // namespace

int RunCommand(const CommandLine& command_line) {
  WarnAboutArgumentTexts(stderr, command_line.region_size_text, command_line.sensitivity_text,
                         command_line.lower_bound_text, command_line.upper_bound_text);
  WarnAboutParameters(stderr, command_line.region_size, command_line.lower_bound,
                      command_line.upper_bound);
  WorkerReply reply;
  DecodeInWorker(command_line, &reply);
  return WriteReply(command_line, &reply);
}

int WriteReply(const CommandLine& command_line, WorkerReply* reply) {
  if (reply->failure != LoadFailure::kNone) {
    PrintLoadFailure(command_line.input_file, reply->failure);
    return kExitFailure;
  }
  // Only the type and the depth are asked: an 8-bit palettised colour picture
  // passes and is thresholded on its palette indices.
  for (const ReceivedPage& page : reply->pages) {
    if (!CarriesPixels(page.header)) {
      PrintLine("Unsupported color mode.");
      return kExitFailure;
    }
  }
  if (!command_line.all_pages) {
    WarnAboutUnreadPages(stderr, command_line.input_file, reply->pages.front().header.page_count);
  }
  for (const ReceivedPage& page : reply->pages) {
    WarnAboutPictureSize(stderr, command_line.region_size, page.header.width, page.header.height);
  }

  std::vector<BinarisedPage> binarised(reply->pages.size());
  std::vector<BilevelPage> pages;
  for (size_t index = 0; index < reply->pages.size(); ++index) {
    if (!Binarise(command_line, reply->pages[index], &binarised[index])) {
      PrintLine("Not enough memory.");
      return kExitFailure;
    }
    // The grey pixels are not needed any more.
    reply->pages[index].pixels.reset();
    pages.push_back(binarised[index].page);
  }
  // A file-size limit makes writes fail with EFBIG, reported like any other
  // failed write, instead of killing the command halfway.
  signal(SIGXFSZ, SIG_IGN);
  if (!WriteOutput(command_line, pages)) {
    PrintCouldNotWrite(command_line);
    return kExitFailure;
  }
  return kExitSuccess;
}
