// OpenInputFile, LoadInputPage, LoadAnotherPage and the causes of their
// failures.
#include "cli/load_input.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include "cli/worker/grey_picture.h"

namespace {

void Fail(LoadFailure failure, FailureCause cause, LoadedPage* page) {
  page->bitmap.reset();
  page->file.reset();
  page->failure = failure;
  page->cause = cause;
}

// Only these formats have pages in FreeImage; any other is one picture.
bool HasPages(FREE_IMAGE_FORMAT format) {
  return format == FIF_TIFF || format == FIF_GIF || format == FIF_ICO;
}

void DropLibraryMessage(FREE_IMAGE_FORMAT, const char*) {}

// The picture from the top of the input, or, where the input could not be
// opened, the message that FreeImage_Load gives when it cannot open a file.
FIBITMAP* LoadFromInput(FREE_IMAGE_FORMAT format, const char* file_name, int load_options,
                        LoadedPage* page) {
  InputReader* reader = page->reader.descriptor >= 0 ? &page->reader : nullptr;
  if (reader == nullptr) {
    FreeImage_OutputMessageProc(format, "FreeImage_Load: failed to open file %s", file_name);
    return nullptr;
  }
  reader->offset = 0;
  return FreeImage_LoadFromHandle(format, &page->io, reader, load_options);
}

void DropTiffText(void*, const char*) {}

// libtiff's messages while FreeImage opens a multi-page TIFF, which reads its
// first directory and walks the chain: what matters of them the first page's
// scan has reported, and the page's own directory is read again, with its
// messages, when it is decoded.
struct HeldTiffMessages {
  TIFFErrorHandler error;
  TIFFErrorHandler warning;
};

HeldTiffMessages HoldTiffMessages() {
  return {TIFFSetErrorHandler(nullptr), TIFFSetWarningHandler(nullptr)};
}

void ReleaseTiffMessages(const HeldTiffMessages& held) {
  TIFFSetErrorHandler(held.error);
  TIFFSetWarningHandler(held.warning);
}

// Page `directory` of the multi-page file. FreeImage has libtiff walk the
// chain from the first directory to the one it loads, every time: for a
// TIFF it is shown, while it loads, a first directory that links straight
// to the one wanted, and loads the second. The first is read as always, so
// that what the page's load reads, says and fails on stays as it was; where
// the chain cannot be followed, the walk is FreeImage's own.
FIBITMAP* LockDirectory(uint32_t directory, LoadedPage* page) {
  int locked = static_cast<int>(directory);
  page->directory_offset = 0;
  TiffLink link;
  if (page->format == FIF_TIFF &&
      FindTiffDirectory(page->reader.descriptor, directory, &page->chain,
                        &page->directory_offset) &&
      directory >= 2 && LinkFirstDirectoryTo(page->chain, page->directory_offset, &link)) {
    PatchInput(&page->reader, link.place, link.bytes, link.size);
    locked = 1;
  }
  FIBITMAP* bitmap = FreeImage_LockPage(page->file.get(), locked);
  PatchInput(&page->reader, 0, nullptr, 0);
  return bitmap;
}

// FreeImage's multi-page reader counts a TIFF's directories as far as
// libtiff reads each whole, strip table included, which FindTiffPages
// defers: a page whose directory lies at or past that count cannot be
// loaded, and the book is damaged from it on, where libtiff's whole reading
// of the first directory past the count says why.
void MarkUnreachablePages(const char* file_name, const TiffMessageSink& tiff_report,
                          LoadedPage* page) {
  uint32_t unreachable = FindFirstPageFrom(page->tiff_pages, page->directory_count);
  if (unreachable == 0) return;
  page->damaged_page = unreachable;
  uint64_t offset = 0;
  if (FindTiffDirectory(page->reader.descriptor, page->directory_count, &page->chain, &offset)) {
    ReportWholeDirectory(page->reader.descriptor, file_name, offset, tiff_report);
  }
}

void LoadOnePicture(FREE_IMAGE_FORMAT format, const char* file_name, uint32_t page_index,
                    int load_options, FailureCause load_cause, void (*wait_turn)(),
                    LoadedPage* page) {
  if (page_index != 0) return Fail(LoadFailure::kLoadFailed, FailureCause::kNoSuchPage, page);
  if (wait_turn != nullptr) wait_turn();
  page->bitmap.reset(LoadFromInput(format, file_name, load_options, page));
  page->page_count = 1;
  if (!page->bitmap) Fail(LoadFailure::kLoadFailed, load_cause, page);
}

}  // namespace

InputFile OpenInputFile(const char* file_name) {
  InputFile input;
  input.descriptor = open(file_name, O_RDONLY | O_CLOEXEC);
  if (input.descriptor < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      input.cause = FailureCause::kMissing;
    } else if (errno == EACCES || errno == EPERM) {
      input.cause = FailureCause::kPermissionDenied;
    } else {
      input.cause = FailureCause::kUnreadable;
    }
    return input;
  }
  // A directory opens, and is read as FreeImage reads it: every read fails.
  struct stat file;
  if (fstat(input.descriptor, &file) == 0 && S_ISDIR(file.st_mode)) {
    input.cause = FailureCause::kDirectory;
  }
  return input;
}

void LoadInputPage(const InputFile& input, const char* file_name, uint32_t page_index,
                   bool for_grey, FreeImage_OutputMessageFunction report,
                   const TiffMessageSink& tiff_report, bool report_opening,
                   bool directories_are_pages, void (*wait_turn)(), LoadedPage* page) {
  FailureCause file_cause = input.cause;
  page->io = InputIO();
  InputReader* reader = nullptr;
  if (input.descriptor >= 0) {
    reader = &page->reader;
    StartInputReader(input.descriptor, reader);
  }
  // The content decides over the name: a PNG called page.jpg is read as PNG.
  FREE_IMAGE_FORMAT format =
      reader != nullptr ? FreeImage_GetFileTypeFromHandle(&page->io, reader, 0) : FIF_UNKNOWN;
  bool named_by_content = format != FIF_UNKNOWN;
  if (!named_by_content) format = FreeImage_GetFIFFromFilename(file_name);
  if (format == FIF_UNKNOWN) return Fail(LoadFailure::kUnknownFormat, file_cause, page);
  if (!FreeImage_FIFSupportsReading(format)) {
    return Fail(LoadFailure::kCannotRead, file_cause, page);
  }
  page->format = format;
  int load_options = for_grey ? GreyLoadOptions(format) : 0;
  FailureCause load_cause = file_cause != FailureCause::kUnknown ? file_cause
                            : named_by_content                   ? FailureCause::kDamaged
                                                                 : FailureCause::kNotAPicture;
  if (!HasPages(format) || file_cause != FailureCause::kUnknown) {
    return LoadOnePicture(format, file_name, page_index, load_options, load_cause, wait_turn, page);
  }
  const TiffMessageSink dropped = {DropTiffText, DropTiffText, nullptr};
  TiffPagesOutcome found = TiffPagesOutcome::kNotRead;
  // Under --grey the chain is read for each page's tags too (tiff_pages.h),
  // though the first page found every directory a page.
  if (format == FIF_TIFF && (!directories_are_pages || for_grey)) {
    found = FindTiffPages(reader->descriptor, file_name, report_opening ? tiff_report : dropped,
                          &page->tiff_pages);
  }
  if (found == TiffPagesOutcome::kOutOfMemory) {
    return Fail(LoadFailure::kOutOfMemory, FailureCause::kUnknown, page);
  }
  page->by_directory = found == TiffPagesOutcome::kRead;
  if (!report_opening) FreeImage_SetOutputMessage(DropLibraryMessage);
  HeldTiffMessages held = {};
  if (format == FIF_TIFF) held = HoldTiffMessages();
  reader->offset = 0;
  page->file.reset(FreeImage_OpenMultiBitmapFromHandle(format, &page->io, reader, load_options));
  int count = page->file ? FreeImage_GetPageCount(page->file.get()) : 0;
  if (format == FIF_TIFF) ReleaseTiffMessages(held);
  FreeImage_SetOutputMessage(report);
  if (count < 1 && page->by_directory && page->tiff_pages.page_count > 1) {
    // libtiff found pages that the multi-page reader cannot open (its memory
    // ran out): loaded as one picture, the book would lose them.
    return Fail(LoadFailure::kLoadFailed, load_cause, page);
  }
  if (count < 1) {
    // A file the multi-page reader cannot open is loaded as one picture,
    // which gives the same messages and the same line for a failure.
    page->file.reset();
    return LoadOnePicture(format, file_name, page_index, load_options, load_cause, wait_turn, page);
  }
  page->directory_count = static_cast<uint32_t>(count);
  page->page_count = static_cast<uint32_t>(count);
  page->load_cause = load_cause;
  if (page->by_directory) {
    const TiffPages& tiff_pages = page->tiff_pages;
    page->page_count = tiff_pages.page_count;
    page->damaged_page = tiff_pages.damaged_page;
    MarkUnreachablePages(file_name, report_opening ? tiff_report : dropped, page);
    page->directories_are_pages = tiff_pages.directories_are_pages && page->damaged_page == 0;
  }
  LoadAnotherPage(page_index, wait_turn, page);
}

void LoadAnotherPage(uint32_t page_index, void (*wait_turn)(), LoadedPage* page) {
  page->bitmap.reset();
  if (!page->file) return Fail(LoadFailure::kLoadFailed, FailureCause::kNoSuchPage, page);
  int64_t directory = page_index;
  page->tags_needed = true;
  if (page->by_directory) {
    directory = PageDirectory(page->tiff_pages, page_index);
    page->tags_needed = PageNeedsTags(page->tiff_pages, page_index);
    if (page_index + 1 == page->damaged_page || directory >= page->directory_count) {
      return Fail(LoadFailure::kLoadFailed, FailureCause::kUnreadableDirectory, page);
    }
  }
  if (page_index >= page->page_count || directory < 0) {
    return Fail(LoadFailure::kLoadFailed, FailureCause::kNoSuchPage, page);
  }
  page->directory = static_cast<uint32_t>(directory);
  if (wait_turn != nullptr) wait_turn();
  FIBITMAP* locked = LockDirectory(page->directory, page);
  if (locked == nullptr) return Fail(LoadFailure::kLoadFailed, page->load_cause, page);
  page->bitmap = std::unique_ptr<FIBITMAP, ReleasePage>(locked, ReleasePage{page->file.get()});
}
