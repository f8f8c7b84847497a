// The TIFF stream: libtiff through client procedures over a descriptor, every
// error the library raises and every failed system call recorded in the
// file's own state, the strips coded by EncodeG4Strip and handed over band
// by band with TIFFWriteRawStrip. The pages written are remembered (where their strips
// lie, and their tags), so that the file can be rewritten as a BigTIFF by
// copying those strips.
#include "cli/output/tiff_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <new>
#include <vector>

#include "cli/output/g4_encoder.h"
#include "threshold/resolution.h"
#include "threshold/thread_budget.h"

namespace {

// What the client procedures and the error handler share for one file.
struct Target {
  int descriptor;
  bool failed;
  int error;  // of the first failure
};

void Fail(Target& target, int error) {
  if (!target.failed || target.error == 0) target.error = error;
  target.failed = true;
}

Target& TargetOf(thandle_t handle) { return *static_cast<Target*>(handle); }

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
  Target& target = TargetOf(handle);
  const char* bytes = static_cast<const char*>(buffer);
  tmsize_t left = size;
  while (left > 0) {
    ssize_t written = write(target.descriptor, bytes, static_cast<size_t>(left));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      Fail(target, written < 0 ? errno : EIO);
      return -1;
    }
    bytes += written;
    left -= written;
  }
  return size;
}

// The library reads back the directory chain to link a new page to it.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  ssize_t got;
  do {
    got = read(TargetOf(handle).descriptor, buffer, static_cast<size_t>(size));
  } while (got < 0 && errno == EINTR);
  if (got < 0) Fail(TargetOf(handle), errno);
  return got;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  off_t position = lseek(TargetOf(handle).descriptor, static_cast<off_t>(offset), whence);
  if (position < 0) {
    Fail(TargetOf(handle), errno);
    return static_cast<toff_t>(-1);
  }
  return static_cast<toff_t>(position);
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) {
  struct stat file;
  return fstat(TargetOf(handle).descriptor, &file) == 0 ? static_cast<toff_t>(file.st_size) : 0;
}

int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// Any error fails the file; returning 1 keeps it from the library's global
// handler, which would print it on standard error.
int RecordError(TIFF*, void* user_data, const char*, const char*, va_list) {
  Target& target = *static_cast<Target*>(user_data);
  if (!target.failed) Fail(target, kTiffLibraryError);
  return 1;
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// What a page's directory says, and where its strip lies in the file.
struct WrittenPage {
  uint32_t width;
  uint32_t height;
  uint32_t dots_per_meter_x;
  uint32_t dots_per_meter_y;
  uint32_t index;
  uint32_t count;
  uint64_t strip_offset;
  uint64_t strip_size;
};

// Room for one of our directories in the classic format, its values that do
// not fit in the entries and the byte that aligns it, with a wide margin.
constexpr uint64_t kDirectoryAllowance = 1024;

// Strips are copied into a BigTIFF through a buffer of at most this size.
constexpr uint64_t kCopyBufferBytes = uint64_t{1} << 20;

// Below this many pixels per thread, starting the thread costs about what it
// saves.
constexpr uint64_t kPixelsPerThread = uint64_t{1} << 20;

bool SetTags(TIFF* tiff, const WrittenPage& page) {
  bool tagged = TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, page.count > 1 ? FILETYPE_PAGE : 0) == 1 &&
                TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width) == 1 &&
                TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height) == 1 &&
                TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) == 1 &&
                TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
                TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == 1 &&
                TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == 1 &&
                TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) == 1 &&
                TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
                TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
                TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.height) == 1 &&
                TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1 &&
                TIFFSetField(tiff, TIFFTAG_XRESOLUTION, DotsPerInch(page.dots_per_meter_x)) == 1 &&
                TIFFSetField(tiff, TIFFTAG_YRESOLUTION, DotsPerInch(page.dots_per_meter_y)) == 1 &&
                TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) == 1;
  if (page.count > 1 && page.count <= kMostNumberedPages) {
    tagged = tagged && TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page.index),
                                    static_cast<uint16_t>(page.count)) == 1;
  }
  return tagged;
}

}  // namespace

struct TiffStream {
  Target target;
  TIFF* tiff;
  TiffStreamOptions options;
  bool big;
  std::vector<WrittenPage> pages;
};

namespace {

bool OpenTiff(TiffStream* stream, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    Fail(stream->target, ENOMEM);
    return false;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, RecordError, &stream->target);
  TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, &stream->target);
  stream->tiff = TIFFClientOpenExt("output", mode, &stream->target, ReadProc, WriteProc, SeekProc,
                                   CloseProc, SizeProc, MapProc, UnmapProc, options);
  TIFFOpenOptionsFree(options);
  if (stream->tiff == nullptr) Fail(stream->target, kTiffLibraryError);
  return stream->tiff != nullptr;
}

// Closes the library's handle without writing anything more: after some
// failed allocations (a codec that could not add its tags leaves the
// library's table of fields null but counted) writing the directory crashes.
void CloseWithoutWriting(TiffStream* stream) {
  if (stream->tiff == nullptr) return;
  TIFFSetMode(stream->tiff, O_RDONLY);
  TIFFClose(stream->tiff);
  stream->tiff = nullptr;
}

struct StripTarget {
  TIFF* tiff;
  bool written;
};

bool WriteStripBytes(void* context, const uint8_t* bytes, size_t size) {
  StripTarget& target = *static_cast<StripTarget*>(context);
  tmsize_t count = static_cast<tmsize_t>(size);
  // Each call appends to the strip begun by the first.
  target.written = TIFFWriteRawStrip(target.tiff, 0, const_cast<uint8_t*>(bytes), count) == count;
  return target.written;
}

bool ReadAt(int descriptor, uint8_t* buffer, uint64_t size, uint64_t offset, Target& target) {
  while (size > 0) {
    ssize_t got = pread(descriptor, buffer, static_cast<size_t>(size), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      Fail(target, got < 0 ? errno : EIO);
      return false;
    }
    buffer += got;
    size -= static_cast<uint64_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// Where a page's strip comes from: coded now, or copied from where it lies
// in an earlier file, a buffer's worth at a time.
struct StripSource {
  G4Strip* coded;
  int file;
  uint64_t offset;
  uint8_t* buffer;
  size_t buffer_size;
};

bool CopyStrip(Target& target, const StripSource& source, uint64_t size, StripTarget* to) {
  for (uint64_t done = 0; done < size;) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(source.buffer_size, size - done));
    if (!ReadAt(source.file, source.buffer, piece, source.offset + done, target) ||
        !WriteStripBytes(to, source.buffer, piece)) {
      return false;
    }
    done += piece;
  }
  return true;
}

// The page's directory with its strip, remembered for a later copy.
bool WritePage(TiffStream* stream, WrittenPage page, const StripSource& source) {
  TIFF* tiff = stream->tiff;
  if (!SetTags(tiff, page)) return false;
  StripTarget target = {tiff, true};
  bool strip_written = source.coded != nullptr
                           ? WriteG4Strip(source.coded, WriteStripBytes, &target)
                           : CopyStrip(stream->target, source, page.strip_size, &target);
  if (!strip_written) return false;
  uint64_t* offsets = nullptr;
  uint64_t* sizes = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) != 1 || offsets == nullptr ||
      TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &sizes) != 1 || sizes == nullptr ||
      sizes[0] != page.strip_size) {
    return false;
  }
  page.strip_offset = offsets[0];
  if (TIFFWriteDirectory(tiff) != 1 || stream->target.failed) return false;
  stream->pages.push_back(page);
  return true;
}

// Moves the pages written so far into a new file as a BigTIFF, their strips
// copied as they are.
bool SwitchToBigTiff(TiffStream* stream) {
  Target& target = stream->target;
  if (stream->options.replace_file == nullptr) {
    Fail(target, EFBIG);
    return false;
  }
  int old_file = fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0);
  if (old_file < 0) {
    Fail(target, errno);
    return false;
  }
  CloseWithoutWriting(stream);
  int error = 0;
  int new_file = stream->options.replace_file(stream->options.replace_context, &error);
  bool copied = new_file >= 0;
  if (!copied) Fail(target, error != 0 ? error : EIO);
  if (copied) {
    target.descriptor = new_file;
    stream->big = true;
    copied = OpenTiff(stream, "w8m");
  }
  std::vector<WrittenPage> pages;
  pages.swap(stream->pages);
  uint64_t largest = 0;
  for (const WrittenPage& page : pages) largest = std::max(largest, page.strip_size);
  StripSource source = {nullptr, old_file, 0, nullptr,
                        static_cast<size_t>(std::min(largest, kCopyBufferBytes))};
  if (copied && source.buffer_size > 0) {
    source.buffer = static_cast<uint8_t*>(std::malloc(source.buffer_size));
    if (source.buffer == nullptr) Fail(target, ENOMEM);
    copied = source.buffer != nullptr;
  }
  for (const WrittenPage& page : pages) {
    source.offset = page.strip_offset;
    copied = copied && WritePage(stream, page, source);
  }
  std::free(source.buffer);
  close(old_file);
  return copied;
}

}  // namespace

TiffStream* StartBilevelTiff(int descriptor, const TiffStreamOptions& options, int* error) {
  TiffStream* stream = new (std::nothrow) TiffStream;
  if (stream == nullptr) {
    *error = ENOMEM;
    return nullptr;
  }
  stream->target = {descriptor, false, 0};
  stream->tiff = nullptr;
  stream->options = options;
  stream->big = false;
  // "m": no memory mapping, which a descriptor open for writing only refuses.
  if (!OpenTiff(stream, "wm")) {
    *error = stream->target.error;
    delete stream;
    return nullptr;
  }
  return stream;
}

bool EncodeBilevelPage(const BilevelPage& page, unsigned thread_count, G4Strip* strip, int* error) {
  unsigned threads =
      ThreadsWorthUsing(thread_count, uint64_t{page.width} * page.height, kPixelsPerThread);
  return EncodeG4Strip(page, threads, strip, error);
}

bool AppendEncodedPage(TiffStream* stream, const BilevelPage& page, G4Strip* strip,
                       uint32_t page_index, uint32_t page_count) {
  Target& target = stream->target;
  if (target.failed || stream->tiff == nullptr) return false;
  bool written = true;
  if (!stream->big) {
    struct stat file;
    if (fstat(target.descriptor, &file) != 0) {
      Fail(target, errno);
      written = false;
    } else if (static_cast<uint64_t>(file.st_size) + strip->size + kDirectoryAllowance >
               stream->options.classic_limit_bytes) {
      written = SwitchToBigTiff(stream);
    }
  }
  WrittenPage tags = {
      page.width, page.height, page.dots_per_meter_x, page.dots_per_meter_y, page_index, page_count,
      0,          strip->size};
  written = written && WritePage(stream, tags, {strip, -1, 0, nullptr, 0});
  if (!written && !target.failed) Fail(target, kTiffLibraryError);
  return written;
}

bool AppendBilevelPage(TiffStream* stream, const BilevelPage& page, uint32_t page_index,
                       uint32_t page_count) {
  if (stream->target.failed || stream->tiff == nullptr) return false;
  G4Strip strip;
  int error = 0;
  if (!EncodeBilevelPage(page, stream->options.thread_count, &strip, &error)) {
    Fail(stream->target, error);
    return false;
  }
  bool written = AppendEncodedPage(stream, page, &strip, page_index, page_count);
  FreeG4Strip(&strip);
  return written;
}

void FailBilevelTiff(TiffStream* stream, int error) { Fail(stream->target, error); }

bool FinishBilevelTiff(TiffStream* stream, int* error) {
  Target& target = stream->target;
  if (!target.failed && stream->pages.empty()) Fail(target, EINVAL);
  bool written =
      !target.failed && stream->tiff != nullptr && TIFFFlush(stream->tiff) == 1 && !target.failed;
  if (written) {
    TIFFClose(stream->tiff);
    stream->tiff = nullptr;
    // TIFFClose returns nothing: what went wrong in it is in the error
    // handler's record.
    written = !target.failed;
    if (!written) *error = target.error;
  } else {
    if (!target.failed) Fail(target, kTiffLibraryError);
    *error = target.error;
    CloseWithoutWriting(stream);
  }
  delete stream;
  return written;
}

void AbandonBilevelTiff(TiffStream* stream) {
  CloseWithoutWriting(stream);
  delete stream;
}

bool WriteBilevelTiff(int descriptor, const BilevelPage* pages, size_t page_count) {
  int error = 0;
  TiffStream* stream = StartBilevelTiff(descriptor, TiffStreamOptions(), &error);
  if (stream == nullptr) return false;
  bool written = true;
  for (size_t index = 0; written && index < page_count; ++index) {
    written = AppendBilevelPage(stream, pages[index], static_cast<uint32_t>(index),
                                static_cast<uint32_t>(page_count));
  }
  if (!written) {
    AbandonBilevelTiff(stream);
    return false;
  }
  return FinishBilevelTiff(stream, &error);
}
