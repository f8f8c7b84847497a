// What FreeImage does not say of a TIFF page, asked of libtiff through the
// descriptor the worker reads its input by: whether its alpha is associated
// (FreeImage hands such a page over with its colours still multiplied by
// it), and its colour map as the file stores it (FreeImage scales the 16-bit
// entries to 8 bits its own way).
#ifndef DORVIK_CLI_WORKER_TIFF_PAGE_TAGS_H_
#define DORVIK_CLI_WORKER_TIFF_PAGE_TAGS_H_

#include <tiffio.h>

#include <array>
#include <cstdint>

struct TiffPageTags {
  bool associated_alpha = false;  // the first extra sample
  uint32_t colours = 0;           // entries in the colour map, 0 for none
  std::array<uint16_t, 256> red{}, green{}, blue{};
};

// The tags of the TIFF's directory `directory` (counted from 0 along its
// chain; the page's, which FreeImage loaded) open at descriptor, read at
// offset where it is not 0, so that no chain is walked to it. Reads
// with pread only, so that whatever else reads the descriptor keeps its
// place; false, and nothing filled in, for anything libtiff cannot read. A
// colour map of more than 256 entries is left out.
bool ReadTiffPageTags(int descriptor, uint32_t directory, uint64_t offset, TiffPageTags* tags);

// The same tags of the directory libtiff has just read.
void ReadCurrentPageTags(TIFF* tiff, TiffPageTags* tags);

#endif  // DORVIK_CLI_WORKER_TIFF_PAGE_TAGS_H_
