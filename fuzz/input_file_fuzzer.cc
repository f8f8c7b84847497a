// Fuzzing of the worker's load and of the channel on any input file: the
// fuzz bytes become the input file, which is loaded and sent as the worker
// does it, and read back and checked as the command does it, all in this
// process so that the fuzzer sees the coverage of both sides, then binarized
// and written as a one-page TIFF; in a private working directory, with the
// console lines sent to /dev/null. The reply goes into an in-memory file, and
// the pixels into a ring with a slot for every part of the page, and both are
// read back once the reply is whole: over a socket and a ring of a few slots,
// a thread would have to send while this one reads, and the way their reads
// and writes interleave would change the coverage from run to run, so that a
// run with a fixed seed would not repeat.
//
// Only formats whose FreeImage readers survive damage are fed to it: the PSD,
// XBM, TGA, EXR, PICT and IFF readers crash, hang or overrun on truncated
// files (see the README), which would stop every fuzzing run at once. The
// first byte picks the window size.
#include <FreeImage.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/library_messages.h"
#include "cli/load_input.h"
#include "cli/output/output_file.h"
#include "cli/output/tiff_writer.h"
#include "cli/worker/worker_channel.h"
#include "threshold/binarize_pixels.h"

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

// libtiff's lines about a damaged directory: the fuzzer looks for crashes.
void DropTiffText(void*, const char*) {}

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
  // million pixels, or of more than 65,536 scanlines, are left out here: they
  // only make runs slow (each scanline costs the stream and the encoder a
  // little of their own, and a picture one pixel wide and three million
  // high takes over 20 s instrumented), and the end-to-end tests cover them.
  FIBITMAP* header = FreeImage_Load(format, "input", FIF_LOAD_NOPIXELS);
  if (header != nullptr) {
    uint64_t pixels = uint64_t{FreeImage_GetWidth(header)} * FreeImage_GetHeight(header);
    uint32_t scanlines = FreeImage_GetHeight(header);
    FreeImage_Unload(header);
    if (pixels > (uint64_t{1} << 22) || scanlines > (uint32_t{1} << 16)) return 0;
  }
  int reply_file = memfd_create("reply", MFD_CLOEXEC);
  // Parts of 256 scanlines, of half a MiB or more, or the pieces of
  // scanlines wider than a MiB: the 2^16 scanlines and 2^22 pixels let
  // through above make at most 256 + 16 of them.
  ScanlineRing ring;
  if (reply_file < 0 || !MakeScanlineRing(&ring, 256 + 16)) std::abort();
  {
    LoadedPage loaded;
    LoadInputPage(OpenInputFile("input"), "input", 0, false, ReportLibraryMessage,
                  {DropTiffText, DropTiffText, nullptr}, true, false, nullptr, &loaded);
    bool sent = false;
    if (loaded.bitmap) {
      FIBITMAP* bitmap = loaded.bitmap.get();
      PageHeader header = {};
      header.image_type = FreeImage_GetImageType(bitmap);
      header.bits_per_pixel = FreeImage_GetBPP(bitmap);
      header.color_type = FreeImage_GetColorType(bitmap);
      header.width = FreeImage_GetWidth(bitmap);
      header.height = FreeImage_GetHeight(bitmap);
      header.dots_per_meter_x = FreeImage_GetDotsPerMeterX(bitmap);
      header.dots_per_meter_y = FreeImage_GetDotsPerMeterY(bitmap);
      header.page_count = loaded.page_count;
      bool bytes = header.image_type == FIT_BITMAP && header.bits_per_pixel == 8;
      sent = SendPage(reply_file, ring.memory, header, bytes ? FreeImage_GetBits(bitmap) : nullptr,
                      FreeImage_GetPitch(bitmap));
    } else {
      sent = SendLoadFailure(reply_file, loaded.failure, loaded.cause);
    }
    if (!sent || !SendEnd(reply_file)) std::abort();
  }
  if (lseek(reply_file, 0, SEEK_SET) != 0) std::abort();
  WaitAllowance allowance = {60};
  WorkerReply reply;
  ReplyOutcome outcome = ReadWorkerReply(reply_file, &ring, &allowance, uint64_t{1} << 24, &reply);
  close(reply_file);
  FreeScanlineRing(&ring);
  if (outcome != ReplyOutcome::kComplete) std::abort();
  const ReceivedPage& page = reply.page;
  if (reply.failure != LoadFailure::kNone || !page.pixels) return 0;
  uint32_t width = page.header.width;
  uint32_t height = page.header.height;
  size_t row_bytes = (size_t{width} + 7) / 8;
  std::vector<uint8_t> rows(row_bytes * height);
  struct Target {
    uint8_t* rows;
    size_t row_bytes;
  } target = {rows.data(), row_bytes};
  auto copy = [](void* context, uint32_t y, const uint8_t* bits) {
    Target& into = *static_cast<Target*>(context);
    std::memcpy(into.rows + size_t{y} * into.row_bytes, bits, into.row_bytes);
  };
  if (!BinarizePixels({page.pixels.get(), static_cast<ptrdiff_t>(width), width, height},
                      {{1 + data[0] % 40, -0.2, 10, 250}}, 1, KernelPath::kBest, copy, &target)) {
    return 0;
  }
  OutputFile output;
  int error = 0;
  if (!CreateOutputFile("filtered.tif", &output, &error)) std::abort();
  BilevelPage bilevel = {rows.data(),
                         row_bytes,
                         width,
                         height,
                         page.header.dots_per_meter_x,
                         page.header.dots_per_meter_y};
  if (!WriteBilevelTiff(output.descriptor, &bilevel, 1)) std::abort();
  if (!CommitOutputFile(&output, &error)) std::abort();
  return 0;
}
