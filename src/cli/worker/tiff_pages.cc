// FindTiffPages: libtiff over a descriptor, one directory after the other.
#include "cli/worker/tiff_pages.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/worker/tiff_descriptor.h"

namespace {

// What libtiff said while it read the last directory, kept until it is known
// whether that directory read.
struct Transcript {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

std::string FormatMessage(const char* module, const char* format, va_list arguments) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, arguments);
  return module != nullptr ? std::string(module) + ": " + text : std::string(text);
}

int KeepError(TIFF*, void* context, const char* module, const char* format, va_list arguments) {
  static_cast<Transcript*>(context)->errors.push_back(FormatMessage(module, format, arguments));
  return 1;
}

int KeepWarning(TIFF*, void* context, const char* module, const char* format, va_list arguments) {
  static_cast<Transcript*>(context)->warnings.push_back(FormatMessage(module, format, arguments));
  return 1;
}

// NewSubfileType bit 0: a reduced-resolution copy; bit 2: a transparency mask.
bool IsPage(TIFF* tiff) {
  uint32_t subfile_type = 0;
  TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &subfile_type);
  return (subfile_type & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) == 0;
}

void Pass(const Transcript& transcript, const TiffMessageSink& sink) {
  for (const std::string& text : transcript.errors) sink.error(sink.context, text.c_str());
  for (const std::string& text : transcript.warnings) sink.warning(sink.context, text.c_str());
}

}  // namespace

bool FindTiffPages(int descriptor, const char* file_name, uint32_t page_index,
                   const TiffMessageSink& sink, TiffPages* pages) {
  *pages = {};
  TiffSource source = {descriptor, 0};
  Transcript transcript;
  // Deferred strip tables: only the tags of each directory are read.
  TIFF* tiff = OpenTiffOnDescriptor(&source, file_name, "rDm", KeepError, KeepWarning, &transcript);
  if (tiff == nullptr) return false;
  for (int64_t directory = 0;; ++directory) {
    if (IsPage(tiff)) {
      if (pages->page_count == page_index) pages->directory = directory;
      ++pages->page_count;
    } else {
      pages->directories_are_pages = false;
    }
    if (TIFFLastDirectory(tiff)) break;
    transcript = {};
    if (!TIFFReadDirectory(tiff)) {
      // The next directory is there but unreadable: a page, as far as
      // anyone can tell.
      Pass(transcript, sink);
      ++pages->page_count;
      pages->damaged_page = pages->page_count;
      break;
    }
  }
  TIFFClose(tiff);
  if (pages->page_count == 0) {
    // Only reduced images and masks: the first of them is the picture.
    pages->page_count = 1;
    if (page_index == 0) pages->directory = 0;
  }
  return true;
}
