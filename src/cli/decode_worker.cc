// RunDecodeWorker: the child's setup, the load of one page or of every page,
// and the reply.
#include "cli/decode_worker.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "cli/load_input.h"
#include "cli/sandbox.h"
#include "cli/worker_channel.h"

namespace {

struct UnloadBitmap {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using BitmapHandle = std::unique_ptr<FIBITMAP, UnloadBitmap>;

// FreeImage's message callback in the worker: the channel is a fixed
// descriptor, so the handler needs no state. A failed send shows as a reply
// cut short.
void ForwardLibraryMessage(FREE_IMAGE_FORMAT format_id, const char* message) {
  SendLibraryMessage(kChannelDescriptor, format_id, message);
}

void DropLibraryMessage(FREE_IMAGE_FORMAT, const char*) {}

[[noreturn]] void Exit(bool sent) { _exit(sent ? 0 : 1); }

void LowerLimit(int resource, rlim_t soft, rlim_t hard) {
  rlimit limit;
  if (getrlimit(resource, &limit) != 0) return;
  limit.rlim_max = std::min(limit.rlim_max, hard);
  limit.rlim_cur = std::min({limit.rlim_cur, soft, limit.rlim_max});
  setrlimit(resource, &limit);
}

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
  LoadFailure failure = error == EMFILE || error == ENFILE ? LoadFailure::kOutOfDescriptors
                                                           : LoadFailure::kOutOfMemory;
  Exit(SendLoadFailure(kChannelDescriptor, failure) && SendEnd(kChannelDescriptor));
}

// The number of pages, asked only after the first page loaded; what the
// library says while counting is not the user's concern.
uint32_t CountPages(FREE_IMAGE_FORMAT format, const char* file_name) {
  FreeImage_SetOutputMessage(DropLibraryMessage);
  FIMULTIBITMAP* pages = FreeImage_OpenMultiBitmap(format, file_name, FALSE, TRUE, TRUE, 0);
  int count = pages != nullptr ? FreeImage_GetPageCount(pages) : 1;
  if (pages != nullptr) FreeImage_CloseMultiBitmap(pages, 0);
  FreeImage_SetOutputMessage(ForwardLibraryMessage);
  return static_cast<uint32_t>(std::max(count, 1));
}

bool SendFirstPage(const char* file_name) {
  LoadFailure failure = LoadFailure::kNone;
  FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
  BitmapHandle page(LoadInputBitmap(file_name, 0, &format, &failure));
  if (!page) return SendLoadFailure(kChannelDescriptor, failure);
  return SendPage(kChannelDescriptor, page.get(), CountPages(format, file_name));
}

// Every page in order; the first that cannot be loaded or carries no 8-bit
// pixels is the last sent, since it fails the whole run.
bool SendAllPages(const char* file_name) {
  LoadFailure failure = LoadFailure::kNone;
  FREE_IMAGE_FORMAT format = FindInputFormat(file_name, &failure);
  if (format == FIF_UNKNOWN) return SendLoadFailure(kChannelDescriptor, failure);
  // A format without pages is loaded as the first page always is, which
  // gives the same messages and the same line for a failure.
  FIMULTIBITMAP* pages = FreeImage_OpenMultiBitmap(format, file_name, FALSE, TRUE, TRUE, 0);
  int count = pages != nullptr ? FreeImage_GetPageCount(pages) : 0;
  if (count <= 1) {
    if (pages != nullptr) FreeImage_CloseMultiBitmap(pages, 0);
    return SendFirstPage(file_name);
  }
  bool sent = true;
  for (int index = 0; sent && index < count; ++index) {
    FIBITMAP* page = FreeImage_LockPage(pages, index);
    if (page == nullptr) {
      sent = SendLoadFailure(kChannelDescriptor, LoadFailure::kLoadFailed);
      break;
    }
    sent = SendPage(kChannelDescriptor, page, static_cast<uint32_t>(count));
    bool last =
        !CarriesPixels({FreeImage_GetImageType(page), FreeImage_GetBPP(page), 0, 0, 0, 0, 0});
    FreeImage_UnlockPage(pages, page, FALSE);
    if (last) break;
  }
  FreeImage_CloseMultiBitmap(pages, 0);
  return sent;
}

}  // namespace

void RunDecodeWorker(const DecodeRequest& request) {
  // Dies with the command, even by SIGKILL; the command may have died
  // already, before the request took effect.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != request.parent) _exit(1);
  if (!MoveChannel(request.channel)) _exit(1);
  if (!SilenceStandardStreams()) ExitSetupFailed(errno);
  LowerLimit(RLIMIT_CPU, request.limits.cpu_seconds, request.limits.cpu_seconds + 1);
  LowerLimit(RLIMIT_AS, request.limits.address_space_bytes, request.limits.address_space_bytes);
  // A decoder that crashes leaves no core file in the user's directory.
  LowerLimit(RLIMIT_CORE, 0, 0);
  FreeImage_SetOutputMessage(ForwardLibraryMessage);
  if (EnterSandbox(kChannelDescriptor) == SandboxOutcome::kFailed) ExitSetupFailed(errno);
  bool sent =
      request.all_pages ? SendAllPages(request.input_file) : SendFirstPage(request.input_file);
  Exit(sent && SendEnd(kChannelDescriptor));
}
