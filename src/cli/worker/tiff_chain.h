// The offsets of a TIFF's directories as libtiff walks its chain from the
// header: a directory's entry count, then the link to the next behind its
// entries. Walked once, as far as a page asks, so that a book's page k is
// found without walking k links for it; FreeImage is then shown a file in
// which the first directory links straight to page k's (input_reader.h).
#ifndef DORVIK_CLI_WORKER_TIFF_CHAIN_H_
#define DORVIK_CLI_WORKER_TIFF_CHAIN_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cli/worker/read_buffer.h"
#include "cli/worker/tiff_pages.h"

struct TiffChain {
  bool started = false;
  bool big_tiff = false;
  bool big_endian = false;
  // The offsets of the directories walked so far, from the first on.
  std::unique_ptr<uint64_t[], FreeMemory> offsets;
  size_t count = 0;
  size_t capacity = 0;
  // Where the first directory's link to the next lies; 0 until it is read.
  uint64_t first_link = 0;
  bool ended = false;  // the walk came to a link it could not follow
  ReadBuffer buffer;   // a small page's directories lie close together
};

// A link as the file stores it: 4 bytes in a classic TIFF, 8 in a BigTIFF,
// in the file's byte order.
struct TiffLink {
  uint64_t place;
  uint8_t bytes[8];
  uint32_t size;
};

// The offset of directory `directory` (counted from 0) of the TIFF open at
// descriptor, walking the chain only as far as no earlier call has. False
// when the header is not a TIFF's, or the chain cannot be followed that
// far; the walk reads with pread alone, the descriptor's offset left alone.
bool FindTiffDirectory(int descriptor, uint32_t directory, TiffChain* chain, uint64_t* offset);

// The link that makes the first directory lead to the one at offset; false
// until the walk has passed the first directory.
bool LinkFirstDirectoryTo(const TiffChain& chain, uint64_t offset, TiffLink* link);

#endif  // DORVIK_CLI_WORKER_TIFF_CHAIN_H_
