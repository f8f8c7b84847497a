// The worker's loading of the input: the file opened once, before the
// worker enters the sandbox, and read only through that descriptor; the
// format taken from the content or, failing that, from the name's extension;
// one page or a page of a multi-page file; and what went wrong when nothing
// loaded.
#ifndef DORVIK_CLI_LOAD_INPUT_H_
#define DORVIK_CLI_LOAD_INPUT_H_

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "cli/worker/input_reader.h"
#include "cli/worker/tiff_chain.h"
#include "cli/worker/tiff_pages.h"
#include "cli/worker/worker_channel.h"

struct UnloadBitmap {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using BitmapHandle = std::unique_ptr<FIBITMAP, UnloadBitmap>;

struct CloseMultiBitmap {
  void operator()(FIMULTIBITMAP* pages) const { FreeImage_CloseMultiBitmap(pages, 0); }
};
using MultiBitmapHandle = std::unique_ptr<FIMULTIBITMAP, CloseMultiBitmap>;

// A page of a multi-page file belongs to it until it is unlocked.
struct ReleasePage {
  FIMULTIBITMAP* pages = nullptr;  // null: the page is a bitmap of its own
  void operator()(FIBITMAP* bitmap) const {
    if (pages != nullptr) {
      FreeImage_UnlockPage(pages, bitmap, FALSE);
    } else {
      FreeImage_Unload(bitmap);
    }
  }
};

// The input as the worker opened it.
struct InputFile {
  int descriptor = -1;  // open for reading, or -1
  // What the file system said of the name when it could not be opened, or
  // kDirectory; kUnknown for a file that opened.
  FailureCause cause = FailureCause::kUnknown;
};

// Opens file_name for reading, before the sandbox, which lets nothing be
// opened.
InputFile OpenInputFile(const char* file_name);

struct LoadedPage {
  // What the page and its file are read through; it takes over the input's
  // descriptor, and outlives the two below.
  InputReader reader;
  FreeImageIO io = {};                            // the multi-page file keeps a pointer to it
  MultiBitmapHandle file;                         // the multi-page file the page belongs to, if any
  std::unique_ptr<FIBITMAP, ReleasePage> bitmap;  // null when the load failed
  FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
  uint32_t page_count = 1;
  uint32_t directory = 0;         // a TIFF's directory the page was read from, counted from 0
  uint64_t directory_offset = 0;  // where that directory lies, 0 where not known
  bool tags_needed = true;        // whether libtiff is to be asked for its tags (tiff_pages.h)
  uint32_t damaged_page = 0;      // a TIFF's page whose directory cannot be read, counted from 1
  bool directories_are_pages = false;  // a TIFF's directories are all pages, all readable
  // What the file's opening found, for the pages after the first.
  TiffPages tiff_pages;                              // a TIFF's pages, when by_directory
  bool by_directory = false;                         // the pages were found along libtiff's chain
  uint32_t directory_count = 0;                      // as FreeImage's multi-page reader counts them
  TiffChain chain;                                   // a TIFF's directories, as far as walked
  FailureCause load_cause = FailureCause::kUnknown;  // the cause when a page does not load
  LoadFailure failure = LoadFailure::kNone;
  FailureCause cause = FailureCause::kUnknown;
};

// Loads page page_index of input (0 for a format without pages), whose name
// is file_name, and counts the file's pages, reading only through the
// input's descriptor, which the page takes over. A TIFF's
// pages are its directories that are neither reduced-resolution copies nor
// masks (FindTiffPages); page_index 0 is its first full-size page, and
// directories_are_pages, when the first page's load found it so, spares
// reading the chain again. With
// for_grey, a colour JPEG is decoded as it will be turned grey
// (GreyLoadOptions). The library's messages go to report as they come,
// except, when report_opening is false, those it raises while it opens a
// multi-page file (the worker of the first page reports them, so that each
// is printed once); so do those of libtiff about a TIFF directory it cannot
// read, which go to tiff_report. FreeImage's own reads leave libtiff's
// messages to libtiff's global handlers. wait_turn, when not null, is called once the file is
// open, just before the page itself is decoded; it does not return when the
// page is no longer wanted.
void LoadInputPage(const InputFile& input, const char* file_name, uint32_t page_index,
                   bool for_grey, FreeImage_OutputMessageFunction report,
                   const TiffMessageSink& tiff_report, bool report_opening,
                   bool directories_are_pages, void (*wait_turn)(), LoadedPage* page);

// Loads page page_index of the multi-page file that LoadInputPage opened into
// page, the page loaded before it given back first: the file is not opened
// nor its pages found again. wait_turn as for LoadInputPage. A file that
// LoadInputPage found without pages, or whose load failed, has no other page.
void LoadAnotherPage(uint32_t page_index, void (*wait_turn)(), LoadedPage* page);

#endif  // DORVIK_CLI_LOAD_INPUT_H_
