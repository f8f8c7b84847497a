// The pages of a TIFF file as libtiff reads its chain of directories: every
// directory that is neither a reduced-resolution copy of another (a pyramid's
// smaller images) nor a mask is a page. FreeImage's multi-page reader counts
// every directory and does not show their kinds, so the worker asks libtiff
// which directory holds each page it decodes, reading the chain once for all
// of them.
#ifndef DORVIK_CLI_WORKER_TIFF_PAGES_H_
#define DORVIK_CLI_WORKER_TIFF_PAGES_H_

#include <cstdint>
#include <cstdlib>
#include <memory>

// Where libtiff's errors and warnings go, each as one line of text without a
// line feed ("MODULE: message").
struct TiffMessageSink {
  void (*error)(void* context, const char* text);
  void (*warning)(void* context, const char* text);
  void* context;
};

struct FreeMemory {
  void operator()(void* memory) const { std::free(memory); }
};

struct TiffPage {
  uint32_t directory;  // counted from 0 along the chain
  // Whether libtiff must be asked again for what FreeImage misreads of the
  // page (tiff_page_tags.h: an associated alpha, a colour map). Most pages
  // have neither, and asking again walks the chain up to the page, which
  // made a book's cost under --grey grow with the square of its pages.
  bool needs_tags;
};

struct TiffPages {
  // The pages found, the one whose directory could not be read included.
  uint32_t page_count = 0;
  // Each readable page, in order: page_count entries, less the damaged page.
  std::unique_ptr<TiffPage[], FreeMemory> pages;
  // The page, counted from 1, whose directory libtiff could not read (cut
  // short, a loop in the chain, values it refuses); 0 when the whole chain
  // reads. No page after it is known. A file of reduced images and masks
  // alone has its first directory as its one page.
  uint32_t damaged_page = 0;
  // Whether every directory read is a page.
  bool directories_are_pages = true;
};

enum class TiffPagesOutcome : uint8_t {
  kRead,
  kNotRead,      // libtiff cannot read even the first directory
  kOutOfMemory,  // the table of pages or what libtiff said did not fit
};

// Reads the chain of the TIFF file_name open on descriptor (read from its
// start, the descriptor's offset left alone) into pages. Only what libtiff
// says of a directory it could not read goes to sink: FreeImage reads each
// page's own directory again and reports what it says. Memory that runs out
// is an outcome, never an exception: libtiff calls back into this reading.
TiffPagesOutcome FindTiffPages(int descriptor, const char* file_name, const TiffMessageSink& sink,
                               TiffPages* pages);

// The directory of page page_index (counted from 0), or -1 when the file has
// no such page or its directory cannot be read.
int64_t PageDirectory(const TiffPages& pages, uint32_t page_index);

// Whether the tags of page page_index are to be read again (true where it is
// not known).
bool PageNeedsTags(const TiffPages& pages, uint32_t page_index);

// The first readable page (counted from 1) whose directory is `directory` or
// one after it along the chain; 0 where there is none.
uint32_t FindFirstPageFrom(const TiffPages& pages, uint32_t directory);

// Reads the directory at offset of the TIFF file_name open on descriptor
// whole, its strip table included, as FreeImage has libtiff read every
// directory (FindTiffPages defers the strip tables, which can be damaged in
// a directory whose tags read). Where it cannot be read, what libtiff said
// of it goes to sink. Reads with pread alone, as FindTiffPages.
void ReportWholeDirectory(int descriptor, const char* file_name, uint64_t offset,
                          const TiffMessageSink& sink);

#endif  // DORVIK_CLI_WORKER_TIFF_PAGES_H_
