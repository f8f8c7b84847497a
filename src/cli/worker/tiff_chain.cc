// LinkFirstDirectoryTo: the header and the links read through a buffer.
#include "cli/worker/tiff_chain.h"

#include <cstdlib>

namespace {

// Walks a TIFF's chain of directories through buffered reads and keeps each offset it meets in the
// caller's TiffChain, so a later lookup resumes where the last one stopped. FindTiffDirectory
// reads the header on its first call, then follows links until the wanted index is known or the
// walk has ended for good. LinkFirstDirectoryTo reads nothing: it encodes a link for the place
// that the walk noted.
constexpr size_t kBufferBytes = 4096;

uint64_t Decode(const uint8_t* bytes, size_t size, bool big_endian) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    // The most significant byte is taken first: little-endian 2A 00 gives 0x00, then 0x2A, so 42.
    uint8_t byte = big_endian ? bytes[i] : bytes[size - 1 - i];
    value = value << 8 | byte;
  }
  return value;
}

// size must be at most 8, the length of the local array.
bool ReadNumber(int descriptor, uint64_t offset, size_t size, TiffChain* chain, uint64_t* value) {
  uint8_t bytes[8];
  if (ReadBuffered(descriptor, &chain->buffer, offset, bytes, size) != size) return false;
  *value = Decode(bytes, size, chain->big_endian);
  return true;
}

bool AddOffset(TiffChain* chain, uint64_t offset) {
  if (chain->count == chain->capacity) {
    size_t capacity = chain->capacity < 64 ? 64 : chain->capacity * 2;
    void* grown = std::realloc(chain->offsets.get(), capacity * sizeof(uint64_t));
    if (grown == nullptr) return false;
    // realloc has already disposed of the old block, so the pointer is dropped without freeing it;
    // after a failed realloc the chain still owns the old array.
    static_cast<void>(chain->offsets.release());
    chain->offsets.reset(static_cast<uint64_t*>(grown));
    chain->capacity = capacity;
  }
  chain->offsets[chain->count++] = offset;
  return true;
}

// The header: byte order, kind, and the first directory's offset.
bool StartChain(int descriptor, TiffChain* chain) {
  chain->started = true;
  StartReadBuffer(kBufferBytes, &chain->buffer);
  uint8_t header[8];
  if (ReadBuffered(descriptor, &chain->buffer, 0, header, 8) != 8) return false;
  if (header[0] == 'I' && header[1] == 'I') {
    chain->big_endian = false;
  } else if (header[0] == 'M' && header[1] == 'M') {
    chain->big_endian = true;
  } else {
    return false;
  }
  uint64_t version = Decode(header + 2, 2, chain->big_endian);
  if (version != 42 && version != 43) return false;
  chain->big_tiff = version == 43;
  uint64_t first = 0;
  if (chain->big_tiff) {
    // A BigTIFF holds its first offset in the 8 bytes after this header, a classic TIFF in the
    // header's last 4.
    if (!ReadNumber(descriptor, 8, 8, chain, &first)) return false;
  } else {
    first = Decode(header + 4, 4, chain->big_endian);
  }
  return first != 0 && AddOffset(chain, first);
}

// Reads the link behind the last directory walked; false at the chain's
// end or where it cannot be read.
bool WalkOneLink(int descriptor, TiffChain* chain) {
  uint64_t directory = chain->offsets[chain->count - 1];
  size_t count_size = chain->big_tiff ? 8 : 2;
  uint64_t entry_size = chain->big_tiff ? 20 : 12;
  size_t link_size = chain->big_tiff ? 8 : 4;
  uint64_t entries = 0;
  if (!ReadNumber(descriptor, directory, count_size, chain, &entries)) return false;
  // libtiff reads no directory of more entries than 16 bits count.
  if (entries > 0xFFFF) return false;
  uint64_t link_place;
  // A classic directory at 8 with 10 entries has its link at 8 + 2 + 10 * 12 = 130. With entries
  // capped, only adding the directory's offset, up to 64 bits wide in a BigTIFF, can overflow.
  if (__builtin_add_overflow(directory, count_size + entries * entry_size, &link_place)) {
    return false;
  }
  // Noted before the link is read, so that it is known even when the first directory is the last.
  if (chain->count == 1) chain->first_link = link_place;
  uint64_t next = 0;
  if (!ReadNumber(descriptor, link_place, link_size, chain, &next)) return false;
  return next != 0 && AddOffset(chain, next);
}

}  // namespace

bool FindTiffDirectory(int descriptor, uint32_t directory, TiffChain* chain, uint64_t* offset) {
  if (!chain->started && !StartChain(descriptor, chain)) chain->ended = true;
  while (!chain->ended && chain->count <= directory) {
    if (!WalkOneLink(descriptor, chain)) chain->ended = true;
  }
  // Offsets found before the walk ended can still be looked up.
  if (chain->count <= directory) return false;
  *offset = chain->offsets[directory];
  return true;
}

bool LinkFirstDirectoryTo(const TiffChain& chain, uint64_t offset, TiffLink* link) {
  if (chain.first_link == 0) return false;
  link->place = chain.first_link;
  link->size = chain.big_tiff ? 8 : 4;
  for (uint32_t i = 0; i < link->size; ++i) {
    // For 0x1234 in 4 bytes, big-endian shifts of 24, 16, 8, 0 give 00 00 12 34; little-endian
    // gives 34 12 00 00.
    uint32_t shift = 8 * (chain.big_endian ? link->size - 1 - i : i);
    link->bytes[i] = static_cast<uint8_t>(offset >> shift);
  }
  return true;
}
