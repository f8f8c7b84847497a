// CCITT Group 4 coding of one bilevel page into the bytes of one TIFF strip,
// bit for bit what libtiff's own encoder writes for the page (fill order most
// significant bit first, the strip closed by an EOFB and zero bits up to the
// next byte). Rows are coded in bands on several threads at once, since each
// row's codes depend only on it and the row above it, and the bands' bit
// streams are then joined into one.
#ifndef DORVIK_CLI_G4_ENCODER_H_
#define DORVIK_CLI_G4_ENCODER_H_

#include <cstddef>
#include <cstdint>

#include "cli/tiff_writer.h"

struct G4Strip {
  uint8_t* bytes = nullptr;  // from malloc, released with std::free
  size_t size = 0;
};

// Codes the page's rows from the top of the picture (FreeImage's last
// scanline) down, a set bit coded as libtiff codes a set bit whatever the
// photometric interpretation. thread_count threads share the bands (0 counts
// as 1; a thread that cannot be started leaves its bands to the caller's).
// False with *error set to ENOMEM when memory ran out; the strip is then
// empty.
bool EncodeG4Strip(const BilevelPage& page, unsigned thread_count, G4Strip* strip, int* error);

#endif  // DORVIK_CLI_G4_ENCODER_H_
