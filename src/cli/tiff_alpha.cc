// HasAssociatedAlpha: libtiff over the worker's descriptor, read at a place of
// its own.
#include "cli/tiff_alpha.h"

#include <errno.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>

namespace {

// What libtiff reads through: the descriptor and libtiff's own place in it.
struct Source {
  int descriptor;
  toff_t offset;
};

Source& SourceOf(thandle_t handle) { return *static_cast<Source*>(handle); }

tmsize_t ReadAt(thandle_t handle, void* buffer, tmsize_t size) {
  Source& source = SourceOf(handle);
  ssize_t got;
  do {
    got = pread(source.descriptor, buffer, static_cast<size_t>(size),
                static_cast<off_t>(source.offset));
  } while (got < 0 && errno == EINTR);
  if (got > 0) source.offset += static_cast<toff_t>(got);
  return got;
}

tmsize_t WriteNothing(thandle_t, void*, tmsize_t) { return -1; }

toff_t Size(thandle_t handle) {
  struct stat file;
  return fstat(SourceOf(handle).descriptor, &file) == 0 ? static_cast<toff_t>(file.st_size) : 0;
}

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
  Source& source = SourceOf(handle);
  if (whence == SEEK_SET) {
    source.offset = offset;
  } else if (whence == SEEK_CUR) {
    source.offset += offset;
  } else if (whence == SEEK_END) {
    source.offset = Size(handle) + offset;
  } else {
    return static_cast<toff_t>(-1);
  }
  return source.offset;
}

int CloseNothing(thandle_t) { return 0; }
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

// FreeImage has read the file already and said what it had to say.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

bool HasAssociatedAlpha(int descriptor, uint32_t page_index) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
  Source source = {descriptor, 0};
  // "m": no memory mapping; "h": the first directory is read when asked for.
  TIFF* tiff = TIFFClientOpenExt("input", "rmh", &source, ReadAt, WriteNothing, Seek, CloseNothing,
                                 Size, MapNothing, UnmapNothing, options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) return false;
  uint16_t count = 0;
  uint16_t* kinds = nullptr;
  bool associated = TIFFSetDirectory(tiff, static_cast<tdir_t>(page_index)) == 1 &&
                    TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1 && count > 0 &&
                    kinds != nullptr && kinds[0] == EXTRASAMPLE_ASSOCALPHA;
  TIFFClose(tiff);
  return associated;
}
