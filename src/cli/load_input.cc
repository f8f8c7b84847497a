// LoadInputPage and the causes of its failures.
#include "cli/load_input.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/grey_picture.h"

namespace {

// What the file system says of the name, asked apart from FreeImage, which
// does not tell a missing file from a damaged one.
FailureCause CheckFile(const char* file_name) {
  int descriptor = open(file_name, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FailureCause::kMissing;
    if (errno == EACCES || errno == EPERM) return FailureCause::kPermissionDenied;
    return FailureCause::kUnreadable;
  }
  struct stat file;
  bool directory = fstat(descriptor, &file) == 0 && S_ISDIR(file.st_mode);
  close(descriptor);
  return directory ? FailureCause::kDirectory : FailureCause::kUnknown;
}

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

void LoadOnePicture(FREE_IMAGE_FORMAT format, const char* file_name, uint32_t page_index,
                    int load_options, FailureCause load_cause, void (*wait_turn)(),
                    LoadedPage* page) {
  if (page_index != 0) return Fail(LoadFailure::kLoadFailed, FailureCause::kNoSuchPage, page);
  if (wait_turn != nullptr) wait_turn();
  page->bitmap.reset(FreeImage_Load(format, file_name, load_options));
  page->page_count = 1;
  if (!page->bitmap) Fail(LoadFailure::kLoadFailed, load_cause, page);
}

}  // namespace

void LoadInputPage(const char* file_name, uint32_t page_index, bool for_grey,
                   FreeImage_OutputMessageFunction report, bool report_opening, void (*wait_turn)(),
                   LoadedPage* page) {
  FailureCause file_cause = CheckFile(file_name);
  // The content decides over the name: a PNG called page.jpg is read as PNG.
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(file_name, 0);
  bool named_by_content = format != FIF_UNKNOWN;
  if (!named_by_content) format = FreeImage_GetFIFFromFilename(file_name);
  if (format == FIF_UNKNOWN) return Fail(LoadFailure::kUnknownFormat, file_cause, page);
  if (!FreeImage_FIFSupportsReading(format)) {
    return Fail(LoadFailure::kCannotRead, file_cause, page);
  }
  page->format = format;
  int load_options = 0;
  if (for_grey && file_cause == FailureCause::kUnknown) {
    // The header is read once more to choose: what the library says of it
    // comes again with the load itself.
    FreeImage_SetOutputMessage(DropLibraryMessage);
    load_options = GreyLoadOptions(format, file_name);
    FreeImage_SetOutputMessage(report);
  }
  FailureCause load_cause = file_cause != FailureCause::kUnknown ? file_cause
                            : named_by_content                   ? FailureCause::kDamaged
                                                                 : FailureCause::kNotAPicture;
  if (!HasPages(format) || file_cause != FailureCause::kUnknown) {
    return LoadOnePicture(format, file_name, page_index, load_options, load_cause, wait_turn, page);
  }
  if (!report_opening) FreeImage_SetOutputMessage(DropLibraryMessage);
  page->file.reset(FreeImage_OpenMultiBitmap(format, file_name, FALSE, TRUE, TRUE, load_options));
  int count = page->file ? FreeImage_GetPageCount(page->file.get()) : 0;
  FreeImage_SetOutputMessage(report);
  if (count < 1) {
    // A file the multi-page reader cannot open is loaded as one picture,
    // which gives the same messages and the same line for a failure.
    page->file.reset();
    return LoadOnePicture(format, file_name, page_index, load_options, load_cause, wait_turn, page);
  }
  page->page_count = static_cast<uint32_t>(count);
  if (page_index >= page->page_count) {
    return Fail(LoadFailure::kLoadFailed, FailureCause::kNoSuchPage, page);
  }
  if (wait_turn != nullptr) wait_turn();
  FIBITMAP* locked = FreeImage_LockPage(page->file.get(), static_cast<int>(page_index));
  if (locked == nullptr) return Fail(LoadFailure::kLoadFailed, load_cause, page);
  page->bitmap = std::unique_ptr<FIBITMAP, ReleasePage>(locked, ReleasePage{page->file.get()});
}
