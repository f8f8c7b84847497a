// ReportLibraryMessage: FreeImage's diagnostics as framed blocks on stdout.
#include "cli/library_messages.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>

void ReportLibraryMessage(FREE_IMAGE_FORMAT format_id, const char* message) {
  const char* format_name = FreeImage_GetFormatFromFIF(format_id);
  std::fputs("\n*** ", stdout);
  std::printf("%s Format\n", format_name != nullptr ? format_name : "(null)");
  if (message != nullptr) std::fputs(message, stdout);
  std::fputs(" ***\n", stdout);
  // The library call goes on after the block, and may not come back (a
  // damaged file can crash a reader): the block must be out first.
  std::fflush(stdout);
}

namespace {

void DropTiffMessage(const char*, const char*, va_list) {}

}  // namespace

void SilenceTiffLibrary() {
  TIFFSetErrorHandler(DropTiffMessage);
  TIFFSetWarningHandler(DropTiffMessage);
}
