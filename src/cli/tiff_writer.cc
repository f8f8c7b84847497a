// WriteBilevelTiff: libtiff through client procedures over a descriptor,
// with every error the library raises recorded in the file's own handler.
#include "cli/tiff_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <new>

namespace {

// What the client procedures and the error handler share for one file.
struct Target {
  int descriptor;
  bool failed;
  int error;  // the errno value of the first write or seek that failed
};

Target& TargetOf(thandle_t handle) { return *static_cast<Target*>(handle); }

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
  Target& target = TargetOf(handle);
  const char* bytes = static_cast<const char*>(buffer);
  tmsize_t left = size;
  while (left > 0) {
    ssize_t written = write(target.descriptor, bytes, static_cast<size_t>(left));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (!target.failed) target.error = written < 0 ? errno : ENOSPC;
      target.failed = true;
      return -1;
    }
    bytes += written;
    left -= written;
  }
  return size;
}

// The encoder reads back the directory chain to link a new page to it.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  ssize_t got;
  do {
    got = read(TargetOf(handle).descriptor, buffer, static_cast<size_t>(size));
  } while (got < 0 && errno == EINTR);
  return got;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  off_t position = lseek(TargetOf(handle).descriptor, static_cast<off_t>(offset), whence);
  if (position < 0) {
    if (!TargetOf(handle).failed) TargetOf(handle).error = errno;
    TargetOf(handle).failed = true;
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
  static_cast<Target*>(user_data)->failed = true;
  return 1;
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Dots per metre as FreeImage's TIFF writer turns them into dots per inch:
// rounded to a whole number.
double DotsPerInch(uint32_t dots_per_meter) {
  return static_cast<double>(static_cast<unsigned long>(0.5 + 0.0254 * dots_per_meter));
}

bool WritePage(TIFF* tiff, const BilevelPage& page, size_t index, size_t page_count) {
  bool tagged = TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, page_count > 1 ? FILETYPE_PAGE : 0) == 1 &&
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
  if (page_count > 1) {
    tagged = tagged && TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(index),
                                    static_cast<uint16_t>(page_count)) == 1;
  }
  if (!tagged) return false;
  // The TIFF's first row is the top of the picture, FreeImage's last scanline.
  for (uint32_t row = 0; row < page.height; ++row) {
    const uint8_t* scanline = page.rows + size_t{page.height - 1 - row} * page.row_bytes;
    if (TIFFWriteScanline(tiff, const_cast<uint8_t*>(scanline), row, 0) != 1) return false;
  }
  return TIFFWriteDirectory(tiff) == 1;
}

}  // namespace

struct TiffStream {
  Target target;
  TIFF* tiff;
  TiffStreamOptions options;
};

TiffStream* StartBilevelTiff(int descriptor, const TiffStreamOptions& options, int* error) {
  TiffStream* stream = new (std::nothrow) TiffStream{{descriptor, false, 0}, nullptr, options};
  TIFFOpenOptions* open_options = stream != nullptr ? TIFFOpenOptionsAlloc() : nullptr;
  if (open_options == nullptr) {
    delete stream;
    *error = ENOMEM;
    return nullptr;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(open_options, RecordError, &stream->target);
  TIFFOpenOptionsSetWarningHandlerExtR(open_options, IgnoreWarning, &stream->target);
  // "m": no memory mapping, which a descriptor open for writing only refuses.
  stream->tiff = TIFFClientOpenExt("output", "wm", &stream->target, ReadProc, WriteProc, SeekProc,
                                   CloseProc, SizeProc, MapProc, UnmapProc, open_options);
  TIFFOpenOptionsFree(open_options);
  if (stream->tiff == nullptr) {
    *error = stream->target.error != 0 ? stream->target.error : ENOMEM;
    delete stream;
    return nullptr;
  }
  return stream;
}

bool AppendBilevelPage(TiffStream* stream, const BilevelPage& page, uint32_t page_index,
                       uint32_t page_count) {
  if (stream->target.failed) return false;
  if (!WritePage(stream->tiff, page, page_index, page_count)) stream->target.failed = true;
  return !stream->target.failed;
}

bool FinishBilevelTiff(TiffStream* stream, int* error) {
  bool written = !stream->target.failed && TIFFFlush(stream->tiff) == 1 && !stream->target.failed;
  // A failed file is discarded, so closing it must not flush: after some
  // failed allocations (a codec that could not add its tags leaves the
  // library's table of fields null but counted) writing the directory crashes.
  if (!written) TIFFSetMode(stream->tiff, O_RDONLY);
  TIFFClose(stream->tiff);
  if (!written) *error = stream->target.error;
  delete stream;
  return written;
}

void AbandonBilevelTiff(TiffStream* stream) {
  TIFFSetMode(stream->tiff, O_RDONLY);
  TIFFClose(stream->tiff);
  delete stream;
}

bool WriteBilevelTiff(int descriptor, const BilevelPage* pages, size_t page_count) {
  int error = 0;
  TiffStream* stream = StartBilevelTiff(descriptor, {1, kClassicTiffLimit}, &error);
  if (stream == nullptr) return false;
  bool written = page_count > 0;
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
