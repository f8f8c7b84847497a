// StartReadBuffer, ReadBuffered: pread into the buffer or past it.
#include "cli/worker/read_buffer.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

ssize_t ReadAt(int descriptor, void* into, size_t size, uint64_t offset) {
  ssize_t got;
  do {
    got = pread(descriptor, into, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

void StartReadBuffer(size_t capacity, ReadBuffer* buffer) {
  buffer->bytes.reset(static_cast<uint8_t*>(std::malloc(capacity)));
  buffer->capacity = buffer->bytes ? capacity : 0;
  buffer->length = 0;
}

size_t ReadBuffered(int descriptor, ReadBuffer* buffer, uint64_t offset, uint8_t* into,
                    size_t size) {
  size_t done = 0;
  while (done < size) {
    uint64_t at = offset + done;
    // Comparing with the offset first keeps the unsigned subtraction from wrapping; a length of 0
    // matches nothing.
    if (at >= buffer->offset && at - buffer->offset < buffer->length) {
      size_t from = static_cast<size_t>(at - buffer->offset);
      size_t part = std::min(size - done, buffer->length - from);
      std::memcpy(into + done, buffer->bytes.get() + from, part);
      done += part;
      continue;
    }
    ssize_t got;
    // Without a buffer the capacity is 0, so every read comes this way and the null bytes are left
    // alone. With 512, a 600-byte request whose first 100 bytes are buffered has 500 left and
    // refills instead.
    if (size - done >= buffer->capacity) {
      got = ReadAt(descriptor, into + done, size - done, at);
      if (got > 0) done += static_cast<size_t>(got);
    } else {
      got = ReadAt(descriptor, buffer->bytes.get(), buffer->capacity, at);
      buffer->offset = at;
      // A failed refill empties the buffer, so no stale bytes are served.
      buffer->length = got > 0 ? static_cast<size_t>(got) : 0;
    }
    // A short read goes round again; end of file or an error stops here.
    if (got <= 0) break;
  }
  return done;
}
