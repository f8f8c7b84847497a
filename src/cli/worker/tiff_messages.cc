// ForwardTiffMessages and the one text it drops.
#include "cli/worker/tiff_messages.h"

#include <FreeImage.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/worker/worker_channel.h"

namespace {

// Turns libtiff's errors and warnings into text lines and sends them over the worker's channel.
// The handlers that ForwardTiffMessages installs format each message into a local buffer and hand
// it to the same two functions that a sink can call directly. The unknown-tag error is caught by
// its format before formatting, or by its finished text when it arrives as a line.
constexpr char kUnknownTagQuestion[] = "TIFFFieldWithTag: Internal error, unknown tag 0x";
constexpr char kUnknownTagModule[] = "TIFFFieldWithTag";
constexpr char kUnknownTagFormat[] = "Internal error, unknown tag 0x%x";

// "MODULE: message", as libtiff's own handler prints it, cut at a length no
// message reaches.
void FormatTiffMessage(const char* module, const char* format, va_list arguments, char* text,
                       size_t size) {
  int prefix = module != nullptr ? std::snprintf(text, size, "%s: ", module) : 0;
  // snprintf returns the length it needed, so a prefix that was cut short would make the remaining
  // size below wrap around.
  if (prefix < 0 || static_cast<size_t>(prefix) >= size) return;
  std::vsnprintf(text + prefix, size - static_cast<size_t>(prefix), format, arguments);
}

void SendTiffError(const char* module, const char* format, va_list arguments) {
  if (IsUnknownTagFormat(module, format)) return;
  char text[1024];
  FormatTiffMessage(module, format, arguments, text, sizeof(text));
  ForwardTiffError(nullptr, text);
}

void SendTiffWarning(const char* module, const char* format, va_list arguments) {
  char text[1024];
  FormatTiffMessage(module, format, arguments, text, sizeof(text));
  ForwardTiffWarning(nullptr, text);
}

}  // namespace

bool IsUnknownTagFormat(const char* module, const char* format) {
  // A null module must not reach strcmp. A mismatch here costs only the formatting, since
  // ForwardTiffError tests the finished text again.
  return module != nullptr && std::strcmp(module, kUnknownTagModule) == 0 &&
         std::strcmp(format, kUnknownTagFormat) == 0;
}

bool IsUnknownTagQuestion(const char* text) {
  size_t prefix = sizeof(kUnknownTagQuestion) - 1;
  if (std::strncmp(text, kUnknownTagQuestion, prefix) != 0) return false;
  const char* digits = text + prefix;
  // The hexadecimal digits must run to the end: "0x9c9b" matches, while a bare "0x" or "0x9c9b."
  // does not.
  return *digits != '\0' && std::strspn(digits, "0123456789abcdefABCDEF") == std::strlen(digits);
}

void ForwardTiffMessages() {
  TIFFSetErrorHandler(SendTiffError);
  TIFFSetWarningHandler(SendTiffWarning);
}

void ForwardTiffError(void*, const char* text) {
  if (!IsUnknownTagQuestion(text)) SendLibraryMessage(kChannelDescriptor, FIF_TIFF, text);
}

void ForwardTiffWarning(void*, const char* text) { SendLibraryWarning(kChannelDescriptor, text); }
