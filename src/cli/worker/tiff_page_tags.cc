// ReadTiffPageTags: libtiff over the worker's descriptor.
#include "cli/worker/tiff_page_tags.h"

#include <tiffio.h>

#include <cstdarg>

#include "cli/worker/tiff_descriptor.h"

namespace {

// FreeImage has read the file already and said what it had to say.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

bool ReadTiffPageTags(int descriptor, uint32_t directory, uint64_t offset, TiffPageTags* tags) {
  // libtiff keeps using this local through its callbacks, so the handle must be closed before the
  // function returns.
  TiffSource source = {descriptor, 0, {}};
  // "h": the first directory is read when asked for.
  TIFF* tiff = OpenTiffOnDescriptor(&source, "input", "rmh", Quiet, Quiet, nullptr);
  if (tiff == nullptr) return false;
  // A nonzero offset wins and directory is then ignored; with offset 0, libtiff follows the chain
  // to the index.
  bool read = offset != 0 ? TIFFSetSubDirectory(tiff, offset) == 1
                          : TIFFSetDirectory(tiff, static_cast<tdir_t>(directory)) == 1;
  if (read) ReadCurrentPageTags(tiff, tags);
  TIFFClose(tiff);
  return read;
}

void ReadCurrentPageTags(TIFF* tiff, TiffPageTags* tags) {
  *tags = {};
  uint16_t count = 0;
  uint16_t* kinds = nullptr;
  // Only the first extra sample counts: an associated alpha listed second leaves this false.
  tags->associated_alpha = TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1 &&
                           count > 0 && kinds != nullptr && kinds[0] == EXTRASAMPLE_ASSOCALPHA;
  uint16_t bits = 0;
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  // The depth is tested first because it sets the map's length: 8 bits gives 256 entries, the most
  // the arrays hold.
  if (TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits) == 1 && bits >= 1 && bits <= 8 &&
      TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 1 && red != nullptr &&
      green != nullptr && blue != nullptr) {
    tags->colours = 1u << bits;
    for (uint32_t i = 0; i < tags->colours; ++i) {
      // Copied entry by entry, since libtiff owns these arrays and frees them with the handle.
      tags->red[i] = red[i];
      tags->green[i] = green[i];
      tags->blue[i] = blue[i];
    }
  }
}
