// RunDecodeWorker: the child's setup, the load of its page, and the reply.
#include "cli/worker/decode_worker.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/load_input.h"
#include "cli/worker/exif_orientation.h"
#include "cli/worker/grey_picture.h"
#include "cli/worker/page_heap.h"
#include "cli/worker/page_memory.h"
#include "cli/worker/sandbox.h"
#include "cli/worker/tiff_messages.h"
#include "cli/worker/tiff_page_tags.h"
#include "cli/worker/worker_channel.h"
#include "threshold/choose_parameters.h"
#include "threshold/grey_view.h"
#include "threshold/resolution.h"
#include "threshold/window_placement.h"

namespace {

// Room for what FreeImage keeps ahead of a bitmap's pixels in the same block
// (its header, a palette, the alignment), at the most.
constexpr size_t kBitmapHeadBytes = size_t{1} << 20;

// FreeImage's message callback in the worker: the channel is a fixed
// descriptor, so the handler needs no state. A failed send shows as a reply
// cut short.
void ForwardLibraryMessage(FREE_IMAGE_FORMAT format_id, const char* message) {
  SendLibraryMessage(kChannelDescriptor, format_id, message);
}

[[noreturn]] void Exit(bool sent) { _exit(sent ? 0 : 1); }

// A held worker's wait: one byte from the command, or the end of the channel
// when the command gave up its page.
void WaitForGoAhead() {
  char go;
  ssize_t got;
  do {
    got = read(kChannelDescriptor, &go, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) _exit(1);
}

void LowerLimit(int resource, rlim_t soft, rlim_t hard) {
  rlimit limit;
  if (getrlimit(resource, &limit) != 0) return;
  limit.rlim_max = std::min(limit.rlim_max, hard);
  limit.rlim_cur = std::min({limit.rlim_cur, soft, limit.rlim_max});
  setrlimit(resource, &limit);
}

// RLIMIT_CPU counts the worker's whole life, and only the command may raise
// its soft limit, before each page of a run (prlimit), never above the hard
// one: that leaves every page of the run its allowance and a second.
rlim_t CpuHardLimit(const DecodeRequest& request) {
  rlim_t page_seconds = request.limits.cpu_seconds + 1;
  if (request.page_step == 0) return page_seconds;
  rlim_t pages =
      (request.page_end - request.page_index + request.page_step - 1) / request.page_step;
  rlim_t seconds;
  if (__builtin_mul_overflow(pages, page_seconds, &seconds)) return RLIM_INFINITY;
  return seconds + 1;
}

// The input's descriptor in the worker, beside the channel's.
constexpr int kInputDescriptor = kChannelDescriptor + 1;

// Only standard error and the channel stay open.
bool MoveChannel(int channel) {
  if (channel != kChannelDescriptor) {
    if (dup2(channel, kChannelDescriptor) != kChannelDescriptor) return false;
    close(channel);
  }
  if (syscall(SYS_close_range, kChannelDescriptor + 1, ~0U, 0) != 0) {
    for (int descriptor = kChannelDescriptor + 1; descriptor < 1024; ++descriptor) {
      close(descriptor);
    }
  }
  return true;
}

// Opens the input at kInputDescriptor, while the worker may still open
// files. False when it opened and could not be moved there.
bool OpenInput(const char* input_file, InputFile* input) {
  *input = OpenInputFile(input_file);
  if (input->descriptor < 0 || input->descriptor == kInputDescriptor) return true;
  bool moved = dup2(input->descriptor, kInputDescriptor) == kInputDescriptor;
  close(input->descriptor);
  input->descriptor = moved ? kInputDescriptor : -1;
  return moved;
}

// Standard input and output read and write /dev/null, so that nothing a
// library prints can reach the command's output. errno says why not.
bool SilenceStandardStreams() {
  int null = open("/dev/null", O_RDWR);
  if (null < 0) return false;
  bool silenced =
      dup2(null, STDIN_FILENO) == STDIN_FILENO && dup2(null, STDOUT_FILENO) == STDOUT_FILENO;
  close(null);
  return silenced;
}

// The worker could not confine itself: it decodes nothing and says why.
[[noreturn]] void ExitSetupFailed(int error) {
  Exit(SendLoadFailure(kChannelDescriptor, SetupFailureFor(error), FailureCause::kUnknown) &&
       SendEnd(kChannelDescriptor));
}

// Sends the header and the 8-bit values that follow it, with the four
// numbers and the stages chosen from them when asked: the worker holds the whole page, which
// the command, deciding scanlines as they arrive, never does.
bool SendPixels(PageHeader header, FIBITMAP* eight_bit, const DecodeRequest& request) {
  if (eight_bit == nullptr) return SendPage(kChannelDescriptor, request.ring, header, nullptr, 0);
  uint8_t* bits = FreeImage_GetBits(eight_bit);
  size_t pitch = FreeImage_GetPitch(eight_bit);
  if (request.choose_parameters) {
    GreyView page = {bits, static_cast<ptrdiff_t>(pitch), header.width, header.height};
    PageChoice chosen = ChoosePage(page, DotsPerInch(header.dots_per_meter_x),
                                   DotsPerInch(header.dots_per_meter_y));
    header.parameters_chosen = 1;
    header.region_size = chosen.parameters.region_size;
    header.sensitivity = chosen.parameters.sensitivity;
    header.lower_bound = chosen.parameters.lower_bound;
    header.upper_bound = chosen.parameters.upper_bound;
    header.despeckle_area = chosen.despeckle_area;
    header.centred = chosen.placement == WindowPlacement::kCentred ? 1 : 0;
  }
  // A run's pages after its first are in huge pages (see page_heap.h).
  bool run = request.page_step != 0;
  bool sent = SendPage(kChannelDescriptor, request.ring, header, bits, pitch, run);
  if (run) OfferHugePages(bits, bits + pitch * header.height);
  return sent;
}

// What FreeImage decoded goes in the header in any case; the 8-bit values
// that follow are the page's own or, asked for, its grey conversion, and
// none where the page has neither (the command's gate refuses it).
bool SendLoadedPage(FIBITMAP* bitmap, const LoadedPage& loaded, const DecodeRequest& request,
                    bool alpha_is_alpha) {
  PageHeader header = {};
  header.image_type = FreeImage_GetImageType(bitmap);
  header.bits_per_pixel = FreeImage_GetBPP(bitmap);
  header.color_type = FreeImage_GetColorType(bitmap);
  header.grey_ramp = HasGreyRampPalette(bitmap) ? 1 : 0;
  header.width = FreeImage_GetWidth(bitmap);
  header.height = FreeImage_GetHeight(bitmap);
  header.dots_per_meter_x = FreeImage_GetDotsPerMeterX(bitmap);
  header.dots_per_meter_y = FreeImage_GetDotsPerMeterY(bitmap);
  header.page_count = loaded.page_count;
  header.damaged_page = loaded.damaged_page;
  header.directories_are_pages = loaded.directories_are_pages ? 1 : 0;
  bool eight_bit = PlainFormTakes(header.image_type, header.bits_per_pixel);
  if (!request.grey || header.grey_ramp == 1) {
    return SendPixels(header, eight_bit ? bitmap : nullptr, request);
  }
  GreyFailure failure = GreyFailure::kNone;
  BitmapHandle converted(ConvertToGreyBitmap(bitmap, alpha_is_alpha, &failure));
  if (failure == GreyFailure::kOutOfMemory) {
    return SendLoadFailure(kChannelDescriptor, LoadFailure::kOutOfMemory, FailureCause::kUnknown);
  }
  return SendPixels(header, converted.get(), request);
}

// Sends the page that has just been loaded into loaded, or why it did not
// load.
bool SendRequestedPage(const DecodeRequest& request, LoadedPage* loaded_page) {
  LoadedPage& loaded = *loaded_page;
  if (!loaded.bitmap) return SendLoadFailure(kChannelDescriptor, loaded.failure, loaded.cause);
  if (request.orient && loaded.format == FIF_JPEG) {
    // A JPEG is one picture of its own, never a page of a multi-page file.
    BitmapHandle oriented(OrientAsExifSays(loaded.format, loaded.bitmap.release()));
    if (!oriented) {
      return SendLoadFailure(kChannelDescriptor, LoadFailure::kOutOfMemory, FailureCause::kUnknown);
    }
    return SendLoadedPage(oriented.get(), loaded, request, false);
  }
  // What FreeImage reads of a TIFF its own way, read again as PIL reads it.
  FIBITMAP* page = loaded.bitmap.get();
  TiffPageTags tags;
  bool tagged =
      request.grey && loaded.format == FIF_TIFF && loaded.tags_needed &&
      ReadTiffPageTags(loaded.reader.descriptor, loaded.directory, loaded.directory_offset, &tags);
  bool associated = tagged && tags.associated_alpha && MayCarryAssociatedAlpha(page);
  // FreeImage gives an associated alpha's colours as they are stored,
  // multiplied by it.
  if (associated) DivideByAlpha(page);
  if (tagged && tags.colours > 0) {
    TakeTiffColourMap(page, tags.colours, tags.red.data(), tags.green.data(), tags.blue.data());
  }
  return SendLoadedPage(page, loaded, request, associated);
}

// Each page of the request in turn, each reply with its end record: what
// carries from one page to the next is the open file, FreeImage's reader of
// it and the table of its pages, all from the same input.
bool SendRequestedPages(const DecodeRequest& request, const InputFile& input) {
  LoadedPage loaded;
  const TiffMessageSink tiff_report = {ForwardTiffError, ForwardTiffWarning, nullptr};
  void (*wait_turn)() = request.held || request.page_step != 0 ? WaitForGoAhead : nullptr;
  LoadInputPage(input, request.input_file, request.page_index, request.grey, ForwardLibraryMessage,
                tiff_report, request.report_opening, request.directories_are_pages, wait_turn,
                &loaded);
  uint32_t page_index = request.page_index;
  for (;;) {
    if (!SendRequestedPage(request, &loaded) || !SendEnd(kChannelDescriptor)) return false;
    if (!loaded.bitmap || request.page_step == 0) return true;
    if (request.page_end - page_index <= request.page_step) return true;
    // The next page of the same size goes where this one was. What of it
    // the sending did not give back (all of a page sent from its conversion
    // to grey) goes back before it is freed: the heap keeps its place, not
    // its memory.
    FIBITMAP* bitmap = loaded.bitmap.get();
    uint8_t* bits = FreeImage_GetBits(bitmap);
    size_t page_bytes = size_t{FreeImage_GetPitch(bitmap)} * FreeImage_GetHeight(bitmap);
    ReleaseWholePages(bits, bits + page_bytes);
    loaded.bitmap.reset();
    GiveBackFreedMemory(page_bytes + kBitmapHeadBytes);
    page_index += request.page_step;
    LoadAnotherPage(page_index, wait_turn, &loaded);
  }
}

}  // namespace

void RunDecodeWorker(const DecodeRequest& request) {
  // Dies with the command, even by SIGKILL; the command may have died
  // already, before the request took effect.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != request.parent) _exit(1);
  if (!MoveChannel(request.channel)) _exit(1);
  if (!SilenceStandardStreams()) {
    // Memory or descriptors that ran out are said as such; anything else is
    // the device's own fault (missing, or a file that may not be written).
    int error = errno;
    if (error == ENOMEM || error == EMFILE || error == ENFILE) ExitSetupFailed(error);
    Exit(SendLoadFailure(kChannelDescriptor, LoadFailure::kLoadFailed,
                         FailureCause::kNoNullDevice) &&
         SendEnd(kChannelDescriptor));
  }
  // After /dev/null has come and gone, so that the input takes its place.
  InputFile input;
  if (!OpenInput(request.input_file, &input)) ExitSetupFailed(errno);
  LowerLimit(RLIMIT_CPU, request.limits.cpu_seconds, CpuHardLimit(request));
  LowerLimit(RLIMIT_AS, request.limits.address_space_bytes, request.limits.address_space_bytes);
  // A decoder that crashes leaves no core file in the user's directory.
  LowerLimit(RLIMIT_CORE, 0, 0);
  if (request.page_step != 0) KeepPagesInHeap();
  FreeImage_SetOutputMessage(ForwardLibraryMessage);
  ForwardTiffMessages();
  if (EnterSandbox(kChannelDescriptor) == SandboxOutcome::kFailed) ExitSetupFailed(errno);
  Exit(SendRequestedPages(request, input));
}
