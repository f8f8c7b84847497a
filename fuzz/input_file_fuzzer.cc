// Fuzzing of the command's own path on any input file: the fuzz bytes become
// the input file, and the job runs as the command's worker runs it (load,
// gate, binarise, save to a temporary file renamed over "filtered.tif"), in
// this process rather than a child, in a private working directory, with its
// console lines sent to /dev/null.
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

#include "cli/library_messages.h"
#include "cli/run_job.h"
#include "cli/supervisor.h"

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
  std::string region_size = std::to_string(1 + data[0] % 40);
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
  const char* arguments[] = {"input", region_size.c_str(), "-0.2", "10", "250"};
  int status = RunInProcess(arguments);
  if (status != 0 && status != 1) std::abort();
  return 0;
}
