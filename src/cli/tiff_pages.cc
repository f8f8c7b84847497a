// FindTiffPages: libtiff over a descriptor, one directory after the other.
#include "cli/tiff_pages.h"

#include <errno.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The file as libtiff reads it: positioned reads, so that the descriptor's
// own offset, which FreeImage may use, does not move.
struct Source {
  int descriptor;
  uint64_t offset;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  Source& source = *static_cast<Source*>(handle);
  ssize_t got;
  do {
    got = pread(source.descriptor, buffer, static_cast<size_t>(size),
                static_cast<off_t>(source.offset));
  } while (got < 0 && errno == EINTR);
  if (got > 0) source.offset += static_cast<uint64_t>(got);
  return got;
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

uint64_t SizeProc(thandle_t handle) {
  struct stat file;
  if (fstat(static_cast<Source*>(handle)->descriptor, &file) != 0) return 0;
  return static_cast<uint64_t>(file.st_size);
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  Source& source = *static_cast<Source*>(handle);
  if (whence == SEEK_SET) {
    source.offset = offset;
  } else if (whence == SEEK_CUR) {
    source.offset += offset;
  } else {
    source.offset = SizeProc(handle) + offset;
  }
  return source.offset;
}

int CloseProc(thandle_t) { return 0; }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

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
  Source source = {descriptor, 0};
  Transcript transcript;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &transcript);
  TIFFOpenOptionsSetWarningHandlerExtR(options, KeepWarning, &transcript);
  // Deferred strip tables: only the tags of each directory are read.
  TIFF* tiff = TIFFClientOpenExt(file_name, "rDm", &source, ReadProc, WriteProc, SeekProc,
                                 CloseProc, SizeProc, MapProc, UnmapProc, options);
  TIFFOpenOptionsFree(options);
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
