// ReadTiffPageTags: libtiff over the worker's descriptor, read at a place of
// its own.
#include "cli/tiff_page_tags.h"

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

// pread leaves the descriptor's own offset alone; only source.offset advances, and by the bytes
// really read. At the end of the file the result is 0, on an error -1, and the place stays.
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

// Only changes the stored number. toff_t is unsigned, so a step back arrives as a huge value and
// wraps round: 100 plus 2^64 - 20 gives 80.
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

// The descriptor belongs to the caller, so TIFFClose must leave it open.
int CloseNothing(thandle_t) { return 0; }
// Returning 0 tells libtiff that nothing is mapped, so it reads through ReadAt.
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

// FreeImage has read the file already and said what it had to say.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

bool ReadTiffPageTags(int descriptor, uint32_t page_index, TiffPageTags* tags) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
  // libtiff keeps a pointer to this local, so the TIFF has to be closed before the function
  // returns.
  Source source = {descriptor, 0};
  // "m": no memory mapping; "h": the first directory is read when asked for.
  TIFF* tiff = TIFFClientOpenExt("input", "rmh", &source, ReadAt, WriteNothing, Seek, CloseNothing,
                                 Size, MapNothing, UnmapNothing, options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) return false;
  // Directories count from 0. If this one cannot be read, the result is false and *tags keeps its
  // old contents.
  bool read = TIFFSetDirectory(tiff, static_cast<tdir_t>(page_index)) == 1;
  if (read) {
    *tags = {};
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    // Only the first extra sample decides; a page without the tag has no associated alpha.
    tags->associated_alpha = TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1 &&
                             count > 0 && kinds != nullptr && kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    uint16_t bits = 0;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    // Depths above 8 bits are passed over, which limits the copy to 256 entries per channel.
    // Without a usable colour map, colours keeps the zero it was reset to.
    if (TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits) == 1 && bits >= 1 && bits <= 8 &&
        TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 1 && red != nullptr &&
        green != nullptr && blue != nullptr) {
      // Each channel's table has one entry for every sample value: 4 bits give 16.
      tags->colours = 1u << bits;
      for (uint32_t i = 0; i < tags->colours; ++i) {
        // Copied entry by entry, because the tables belong to libtiff and go away with TIFFClose.
        tags->red[i] = red[i];
        tags->green[i] = green[i];
        tags->blue[i] = blue[i];
      }
    }
  }
  TIFFClose(tiff);
  return read;
}
