// InputIO: FreeImage's procedures over pread, a buffer, the kept reads and
// the patch.
#include "cli/worker/input_reader.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// FreeImage's reads of at least this many bytes go straight to the
// caller's memory; smaller ones are served from a buffer of this size.
constexpr size_t kBufferBytes = 512;
// The kept reads' table doubles when it is half full, up to this many
// slots (24 bytes each): a chain of a quarter of a million directories.
constexpr size_t kLargestKeptCapacity = size_t{1} << 20;

size_t SlotOf(uint64_t offset, size_t capacity) {
  return static_cast<size_t>((offset * 0x9E3779B97F4A7C15ULL) >> 20) & (capacity - 1);
}

// The kept read of size bytes at offset, or null.
const KeptRead* FindKept(const InputReader& reader, uint64_t offset, size_t size) {
  if (!reader.kept) return nullptr;
  for (size_t slot = SlotOf(offset, reader.kept_capacity);;
       slot = (slot + 1) & (reader.kept_capacity - 1)) {
    const KeptRead& kept = reader.kept[slot];
    if (kept.size == 0) return nullptr;
    if (kept.offset == offset && kept.size == size) return &kept;
  }
}

void PutKept(KeptRead* table, size_t capacity, const KeptRead& read) {
  size_t slot = SlotOf(read.offset, capacity);
  while (table[slot].size != 0) slot = (slot + 1) & (capacity - 1);
  table[slot] = read;
}

// Doubles the table, moving what it holds; false when it may not grow.
bool GrowKept(InputReader* reader) {
  size_t capacity = reader->kept_capacity * 2;
  if (capacity > kLargestKeptCapacity) return false;
  auto* grown = static_cast<KeptRead*>(std::calloc(capacity, sizeof(KeptRead)));
  if (grown == nullptr) return false;
  for (size_t slot = 0; slot < reader->kept_capacity; ++slot) {
    if (reader->kept[slot].size != 0) PutKept(grown, capacity, reader->kept[slot]);
  }
  reader->kept.reset(grown);
  reader->kept_capacity = capacity;
  return true;
}

void Keep(InputReader* reader, uint64_t offset, const uint8_t* bytes, size_t size) {
  if (!reader->kept) return;
  if (2 * (reader->kept_count + 1) > reader->kept_capacity && !GrowKept(reader)) return;
  KeptRead read = {offset, static_cast<uint32_t>(size), {}};
  std::memcpy(read.bytes, bytes, size);
  PutKept(reader->kept.get(), reader->kept_capacity, read);
  ++reader->kept_count;
}

// The patch over the read bytes [at, at + length) held at into; the kept
// reads and the buffer hold the file's own bytes.
void ApplyPatch(const InputReader& reader, uint64_t at, uint8_t* into, size_t length) {
  uint64_t patch_end = reader.patch_place + reader.patch_size;
  if (reader.patch_size == 0 || at >= patch_end || at + length <= reader.patch_place) return;
  uint64_t from = std::max(at, reader.patch_place);
  uint64_t to = std::min(at + length, patch_end);
  std::memcpy(into + (from - at), reader.patch + (from - reader.patch_place), to - from);
}

// As fread counts: whole items.
unsigned ReadInput(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  if (size == 0 || count == 0) return 0;
  auto* reader = static_cast<InputReader*>(handle);
  auto* into = static_cast<uint8_t*>(buffer);
  size_t wanted = size_t{size} * count;
  uint64_t at = reader->offset;
  if (wanted <= kKeptReadBytes) {
    if (const KeptRead* kept = FindKept(*reader, at, wanted)) {
      std::memcpy(into, kept->bytes, wanted);
      reader->offset += wanted;
      ApplyPatch(*reader, at, into, wanted);
      return count;
    }
  }
  size_t read = ReadBuffered(reader->descriptor, &reader->buffer, at, into, wanted);
  reader->offset += read;
  if (wanted <= kKeptReadBytes && read == wanted) Keep(reader, at, into, wanted);
  ApplyPatch(*reader, at, into, read);
  return static_cast<unsigned>(read / size);
}

unsigned WriteNothing(void*, unsigned, unsigned, fi_handle) { return 0; }

// Any place from the start on, past the end too.
int SeekInput(fi_handle handle, long offset, int origin) {
  auto* reader = static_cast<InputReader*>(handle);
  int64_t base = 0;
  if (origin == SEEK_CUR) {
    base = static_cast<int64_t>(reader->offset);
  } else if (origin == SEEK_END) {
    struct stat file;
    if (fstat(reader->descriptor, &file) != 0) return -1;
    base = file.st_size;
  } else if (origin != SEEK_SET) {
    return -1;
  }
  int64_t place;
  if (__builtin_add_overflow(base, int64_t{offset}, &place) || place < 0) return -1;
  reader->offset = static_cast<uint64_t>(place);
  return 0;
}

long TellInput(fi_handle handle) {
  return static_cast<long>(static_cast<InputReader*>(handle)->offset);
}

}  // namespace

InputReader::~InputReader() {
  if (descriptor >= 0) close(descriptor);
}

void StartInputReader(int descriptor, InputReader* reader) {
  reader->descriptor = descriptor;
  reader->offset = 0;
  StartReadBuffer(kBufferBytes, &reader->buffer);
  constexpr size_t kFirstKeptCapacity = 1024;
  reader->kept.reset(static_cast<KeptRead*>(std::calloc(kFirstKeptCapacity, sizeof(KeptRead))));
  reader->kept_capacity = reader->kept ? kFirstKeptCapacity : 0;
  reader->kept_count = 0;
}

void PatchInput(InputReader* reader, uint64_t place, const uint8_t* bytes, uint32_t size) {
  reader->patch_place = place;
  reader->patch_size = std::min<uint32_t>(size, sizeof(reader->patch));
  if (reader->patch_size > 0) std::memcpy(reader->patch, bytes, reader->patch_size);
}

FreeImageIO InputIO() { return {ReadInput, WriteNothing, SeekInput, TellInput}; }
