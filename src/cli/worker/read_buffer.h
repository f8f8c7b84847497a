// Positioned reads of a file through a buffer of bytes read ahead, so that
// a reader's many small reads close together cost one system call.
#ifndef DORVIK_CLI_WORKER_READ_BUFFER_H_
#define DORVIK_CLI_WORKER_READ_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cli/worker/tiff_pages.h"

// Bytes of a file read ahead from one place: reads smaller than the
// capacity are served from it, larger ones go straight to the caller.
struct ReadBuffer {
  std::unique_ptr<uint8_t[], FreeMemory> bytes;  // null: every read straight from the file
  size_t capacity = 0;
  uint64_t offset = 0;  // where the buffered bytes come from
  size_t length = 0;
};

// Makes buffer hold up to capacity bytes; without the memory, it holds none.
void StartReadBuffer(size_t capacity, ReadBuffer* buffer);

// Up to size bytes of descriptor from offset on, through buffer (pread:
// the descriptor's own offset stays); fewer at the end of the file or where
// a read fails.
size_t ReadBuffered(int descriptor, ReadBuffer* buffer, uint64_t offset, uint8_t* into,
                    size_t size);

#endif  // DORVIK_CLI_WORKER_READ_BUFFER_H_
