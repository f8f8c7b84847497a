// Fuzzing of the command's own path on any input file: the fuzz bytes become
// the input file, which is loaded and sent over a socket as the worker does
// it, and read back, checked, binarised and written as the command does it,
// all in this process (a thread sends, the fuzzer's thread receives) so that
// the fuzzer sees the coverage of both sides; in a private working
// directory, with the console lines sent to /dev/null.
//
// Only formats whose FreeImage readers survive damage are fed to it: the PSD,
// XBM, TGA, EXR, PICT and IFF readers crash, hang or overrun on truncated
// files (see the README), which would stop every fuzzing run at once. The
// first byte picks the window size.
#include <FreeImage.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/socket.h>
#include <time.h>

#include <thread>

#include "cli/command_line.h"
#include "cli/library_messages.h"
#include "cli/load_input.h"
#include "cli/run_command.h"
#include "cli/worker_channel.h"

namespace {

bool IsFedFormat(FREE_IMAGE_FORMAT format) {
  switch (format) {
    case FIF_PNG:
    case FIF_BMP:
    case FIF_TIFF:
    case FIF_JPEG:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
    case FIF_GIF:
      return true;
    default:
      return false;
  }
}

char working_directory[] = "/tmp/dorvik-fuzz-XXXXXX";  // made unique on first use

void RemoveWorkingDirectory() {
  unlink("input");
  unlink("filtered.tif");
  rmdir(working_directory);
}

}  // namespace

// Readers that cannot allocate must see a null pointer, as they would
// outside the sanitizer, rather than stop the run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

// On the first input, not at start-up: the fuzzer reads its corpus and
// writes its artifacts relative to the directory it was started in.
void EnterWorkingDirectory() {
  static bool entered = false;
  if (entered) return;
  entered = true;
  if (mkdtemp(working_directory) == nullptr || chdir(working_directory) != 0) std::abort();
  std::atexit(RemoveWorkingDirectory);
  int null_output = open("/dev/null", O_WRONLY);
  dup2(null_output, 1);
  FreeImage_SetOutputMessage(ReportLibraryMessage);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterWorkingDirectory();
  if (size < 2) return 0;
  FILE* file = std::fopen("input", "wb");
  if (file == nullptr) std::abort();
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType("input", 0);
  if (!IsFedFormat(format)) return 0;
  // A header may claim any size; the command bounds the load's memory in its
  // worker, which cannot be done under AddressSanitizer. Pictures beyond 4
  // million pixels are left out here: they only make runs slow, and the
  // end-to-end tests cover them.
  FIBITMAP* header = FreeImage_Load(format, "input", FIF_LOAD_NOPIXELS);
  if (header != nullptr) {
    uint64_t pixels = uint64_t{FreeImage_GetWidth(header)} * FreeImage_GetHeight(header);
    FreeImage_Unload(header);
    if (pixels > (uint64_t{1} << 22)) return 0;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  std::thread worker([&] {
    FREE_IMAGE_FORMAT loaded_as = FIF_UNKNOWN;
    LoadFailure failure = LoadFailure::kNone;
    FIBITMAP* page = LoadInputBitmap("input", 0, &loaded_as, &failure);
    bool sent = page != nullptr ? SendPage(ends[1], page, 1) : SendLoadFailure(ends[1], failure);
    if (page != nullptr) FreeImage_Unload(page);
    if (sent) SendEnd(ends[1]);
    close(ends[1]);
  });
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += 60;
  WorkerReply reply;
  ReplyOutcome outcome = ReadWorkerReply(ends[0], deadline, uint64_t{1} << 24, false, &reply);
  close(ends[0]);
  worker.join();
  if (outcome != ReplyOutcome::kComplete) std::abort();
  CommandLine command_line = {};
  command_line.input_file = "input";
  command_line.region_size = 1 + data[0] % 40;
  command_line.sensitivity = -0.2;
  command_line.lower_bound = 10;
  command_line.upper_bound = 250;
  command_line.output_file = "filtered.tif";
  command_line.thread_count = 1;
  int status = WriteReply(command_line, &reply);
  if (status != 0 && status != 1) std::abort();
  return 0;
}
