// The input as FreeImage reads it in the worker: positioned reads at a place
// of the reader's own, small ones through a buffer, and the smallest kept
// by their place, so that moving about the file costs no system call; and,
// while a page of a book loads, a few bytes shown other than the file holds
// them (a link of its chain of directories, tiff_chain.h).
#ifndef DORVIK_CLI_WORKER_INPUT_READER_H_
#define DORVIK_CLI_WORKER_INPUT_READER_H_

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cli/worker/read_buffer.h"
#include "cli/worker/tiff_pages.h"

// A read of at most kKeptReadBytes bytes, kept by its place in the file.
constexpr size_t kKeptReadBytes = 8;
struct KeptRead {
  uint64_t offset;
  uint32_t size;  // 0: an empty slot
  uint8_t bytes[kKeptReadBytes];
};

struct InputReader {
  int descriptor = -1;  // owned
  uint64_t offset = 0;
  ReadBuffer buffer;
  std::unique_ptr<KeptRead[], FreeMemory> kept;  // an open-addressed table, or null
  size_t kept_capacity = 0;                      // a power of two
  size_t kept_count = 0;
  // Bytes read from [patch_place, patch_place + patch_size) are these.
  uint64_t patch_place = 0;
  uint32_t patch_size = 0;  // 0: the file as it is
  uint8_t patch[8] = {};
  InputReader() = default;
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;
  ~InputReader();
};

// Makes reader read descriptor, which it then owns, from the start. Memory
// that runs out only costs the buffer or the kept reads: every read then
// goes to the file.
void StartInputReader(int descriptor, InputReader* reader);

// Makes every read of reader show size (at most 8) bytes at place as bytes;
// size 0 shows the file as it is again.
void PatchInput(InputReader* reader, uint64_t place, const uint8_t* bytes, uint32_t size);

// FreeImage's reading procedures over an InputReader, the handle: reading,
// seeking and telling as fread, fseek and ftell do over a file that
// FreeImage_Load opened itself; writing fails.
FreeImageIO InputIO();

#endif  // DORVIK_CLI_WORKER_INPUT_READER_H_
