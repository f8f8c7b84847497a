// OpenTiffOnDescriptor: libtiff's client procedures over pread.
#include "cli/worker/tiff_descriptor.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TiffSource& SourceOf(thandle_t handle) { return *static_cast<TiffSource*>(handle); }

tmsize_t ReadAt(thandle_t handle, void* buffer, tmsize_t size) {
  TiffSource& source = SourceOf(handle);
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
  TIFF* tiff = TIFFClientOpenExt(file_name, mode, source, ReadAt, WriteNothing, Seek, CloseNothing,
                                 Size, MapNothing, UnmapNothing, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}
