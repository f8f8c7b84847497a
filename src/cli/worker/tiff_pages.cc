// FindTiffPages and ReportWholeDirectory: libtiff over a descriptor, one
// directory after the other, into memory that may run out without an
// exception.
#include "cli/worker/tiff_pages.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cli/worker/tiff_descriptor.h"
#include "cli/worker/tiff_page_tags.h"

namespace {

// What libtiff said while it read the last directory, kept until it is known
// whether that directory read: each text behind its kind ('E' or 'W') and
// ended by a zero byte, one after the other.
struct Transcript {
  char* texts = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  bool lost = false;  // a text did not fit in memory
};

// Room for more bytes in a doubling buffer of elements of element_size.
bool Grow(void** buffer, size_t* capacity, size_t needed, size_t element_size) {
  if (needed <= *capacity) return true;
  size_t grown = *capacity < 16 ? 16 : *capacity;
  while (grown < needed) grown *= 2;
  void* moved = std::realloc(*buffer, grown * element_size);
  if (moved == nullptr) return false;
  *buffer = moved;
  *capacity = grown;
  return true;
}

void Keep(Transcript* transcript, char kind, const char* module, const char* format,
          va_list arguments) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, arguments);
  size_t module_length = module != nullptr ? std::strlen(module) + 2 : 0;
  size_t text_length = std::strlen(text);
  size_t needed = transcript->length + 1 + module_length + text_length + 1;
  void* texts = transcript->texts;
  if (!Grow(&texts, &transcript->capacity, needed, 1)) {
    transcript->lost = true;
    return;
  }
  transcript->texts = static_cast<char*>(texts);
  char* end = transcript->texts + transcript->length;
  *end++ = kind;
  if (module != nullptr) {
    std::memcpy(end, module, module_length - 2);
    std::memcpy(end + module_length - 2, ": ", 2);
    end += module_length;
  }
  std::memcpy(end, text, text_length + 1);
  transcript->length = needed;
}

int KeepError(TIFF*, void* context, const char* module, const char* format, va_list arguments) {
  Keep(static_cast<Transcript*>(context), 'E', module, format, arguments);
  return 1;
}

int KeepWarning(TIFF*, void* context, const char* module, const char* format, va_list arguments) {
  Keep(static_cast<Transcript*>(context), 'W', module, format, arguments);
  return 1;
}

// NewSubfileType bit 0: a reduced-resolution copy; bit 2: a transparency mask.
bool IsPage(TIFF* tiff) {
  uint32_t subfile_type = 0;
  TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &subfile_type);
  return (subfile_type & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) == 0;
}

// The errors first, then the warnings, as libtiff said each.
void Pass(const Transcript& transcript, const TiffMessageSink& sink) {
  for (char kind : {'E', 'W'}) {
    for (size_t at = 0; at < transcript.length; at += std::strlen(transcript.texts + at) + 1) {
      if (transcript.texts[at] != kind) continue;
      const char* text = transcript.texts + at + 1;
      if (kind == 'E') {
        sink.error(sink.context, text);
      } else {
        sink.warning(sink.context, text);
      }
    }
  }
}

bool AddPage(TiffPages* pages, size_t* capacity, uint32_t directory, bool needs_tags) {
  void* table = pages->pages.release();
  bool grown = Grow(&table, capacity, size_t{pages->page_count} + 1, sizeof(TiffPage));
  pages->pages.reset(static_cast<TiffPage*>(table));
  if (!grown) return false;
  pages->pages[pages->page_count++] = {directory, needs_tags};
  return true;
}

bool NeedsTags(TIFF* tiff) {
  TiffPageTags tags;
  ReadCurrentPageTags(tiff, &tags);
  return tags.associated_alpha || tags.colours > 0;
}

// The chain from the first directory on, libtiff open on it.
TiffPagesOutcome ReadChain(TIFF* tiff, Transcript* transcript, const TiffMessageSink& sink,
                           TiffPages* pages) {
  size_t capacity = 0;
  for (uint32_t directory = 0;; ++directory) {
    if (IsPage(tiff)) {
      if (!AddPage(pages, &capacity, directory, NeedsTags(tiff))) {
        return TiffPagesOutcome::kOutOfMemory;
      }
    } else {
      pages->directories_are_pages = false;
    }
    if (TIFFLastDirectory(tiff)) break;
    transcript->length = 0;
    if (!TIFFReadDirectory(tiff)) {
      if (transcript->lost) return TiffPagesOutcome::kOutOfMemory;
      // The next directory is there but unreadable: a page, as far as
      // anyone can tell.
      Pass(*transcript, sink);
      ++pages->page_count;
      pages->damaged_page = pages->page_count;
      break;
    }
  }
  if (pages->page_count == 0) {
    // Only reduced images and masks: the first of them is the picture.
    if (!AddPage(pages, &capacity, 0, true)) return TiffPagesOutcome::kOutOfMemory;
  }
  return TiffPagesOutcome::kRead;
}

// The pages whose directories read: all of them, or those before the damaged
// one.
uint32_t ReadablePageCount(const TiffPages& pages) {
  return pages.damaged_page != 0 ? pages.damaged_page - 1 : pages.page_count;
}

}  // namespace

TiffPagesOutcome FindTiffPages(int descriptor, const char* file_name, const TiffMessageSink& sink,
                               TiffPages* pages) {
  *pages = {};
  TiffSource source = {descriptor, 0, {}};
  Transcript transcript;
  // Deferred strip tables: only the tags of each directory are read.
  TIFF* tiff = OpenTiffOnDescriptor(&source, file_name, "rDm", KeepError, KeepWarning, &transcript);
  TiffPagesOutcome outcome = TiffPagesOutcome::kNotRead;
  if (tiff != nullptr) {
    outcome = ReadChain(tiff, &transcript, sink, pages);
    TIFFClose(tiff);
  }
  std::free(transcript.texts);
  return outcome;
}

int64_t PageDirectory(const TiffPages& pages, uint32_t page_index) {
  return page_index < ReadablePageCount(pages) ? int64_t{pages.pages[page_index].directory} : -1;
}

bool PageNeedsTags(const TiffPages& pages, uint32_t page_index) {
  return PageDirectory(pages, page_index) < 0 || pages.pages[page_index].needs_tags;
}

uint32_t FindFirstPageFrom(const TiffPages& pages, uint32_t directory) {
  for (uint32_t page_index = 0; page_index < ReadablePageCount(pages); ++page_index) {
    if (pages.pages[page_index].directory >= directory) return page_index + 1;
  }
  return 0;
}

void ReportWholeDirectory(int descriptor, const char* file_name, uint64_t offset,
                          const TiffMessageSink& sink) {
  TiffSource source = {descriptor, 0, {}};
  Transcript transcript;
  // "h": only the header is read on opening, so that what is heard is the
  // directory's own.
  TIFF* tiff = OpenTiffOnDescriptor(&source, file_name, "rmh", KeepError, KeepWarning, &transcript);
  if (tiff != nullptr) {
    if (TIFFSetSubDirectory(tiff, offset) != 1) Pass(transcript, sink);
    TIFFClose(tiff);
  }
  std::free(transcript.texts);
}
