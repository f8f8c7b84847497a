// OpenTiffOnDescriptor: libtiff's client procedures over buffered pread.
#include "cli/worker/tiff_descriptor.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TiffSource& SourceOf(thandle_t handle) { return *static_cast<TiffSource*>(handle); }

// A directory's tags and the values they point to lie close together:
// most of a small page's directory, or several, in one read.
constexpr size_t kBufferBytes = 4096;

// libtiff takes a short read for the end of the file or an error alike.
tmsize_t ReadAt(thandle_t handle, void* into, tmsize_t size) {
  TiffSource& source = SourceOf(handle);
  if (size <= 0) return 0;
  size_t got = ReadBuffered(source.descriptor, &source.buffer, source.offset,
                            static_cast<uint8_t*>(into), static_cast<size_t>(size));
  source.offset += got;
  return static_cast<tmsize_t>(got);
}

tmsize_t WriteNothing(thandle_t, void*, tmsize_t) { return -1; }

toff_t Size(thandle_t handle) {
  struct stat file;
  return fstat(SourceOf(handle).descriptor, &file) == 0 ? static_cast<toff_t>(file.st_size) : 0;
}

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
  TiffSource& source = SourceOf(handle);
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

}  // namespace

TIFF* OpenTiffOnDescriptor(TiffSource* source, const char* file_name, const char* mode,
                           TIFFErrorHandlerExtR error, TIFFErrorHandlerExtR warning,
                           void* context) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, error, context);
  TIFFOpenOptionsSetWarningHandlerExtR(options, warning, context);
  source->offset = 0;
  StartReadBuffer(kBufferBytes, &source->buffer);
  TIFF* tiff = TIFFClientOpenExt(file_name, mode, source, ReadAt, WriteNothing, Seek, CloseNothing,
                                 Size, MapNothing, UnmapNothing, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}
