// CCITT Group 4 coding of one bilevel page into the bytes of one TIFF strip,
// bit for bit what libtiff's own encoder writes for the page (fill order most
// significant bit first, the strip closed by an EOFB and zero bits up to the
// next byte). Rows are coded in bands on several threads at once, since each
// row's codes depend only on it and the row above it, and the bands' bit
// streams are then joined into one.
#ifndef DORVIK_CLI_OUTPUT_G4_ENCODER_H_
#define DORVIK_CLI_OUTPUT_G4_ENCODER_H_

#include <cstddef>
#include <cstdint>

#include "cli/output/tiff_writer.h"

struct G4Band;

// A page's strip as its bands' bit streams, each begun on a byte.
struct G4Strip {
  G4Band* bands = nullptr;
  uint32_t band_count = 0;
  size_t size = 0;  // of the whole strip, in bytes
};

// Codes the page's rows from the top of the picture (FreeImage's last
// scanline) down, a set bit coded as libtiff codes a set bit whatever the
// photometric interpretation. thread_count threads share the bands (0 counts
// as 1; a thread that cannot be started leaves its bands to the caller's).
// False with *error set to ENOMEM when memory ran out; the strip is then
// empty. The strip is released with FreeG4Strip.
bool EncodeG4Strip(const BilevelPage& page, unsigned thread_count, G4Strip* strip, int* error);

// The same strip a band at a time, for rows that are decided in no
// particular order. StartG4Strip divides height rows into band_count bands
// (at most one a row, at least one), band k beginning at row
// height * k / band_count, none coded yet; false when memory ran out.
bool StartG4Strip(uint32_t height, uint32_t band_count, G4Strip* strip);

// The band of the strip of height rows that row falls in, and how many rows
// a band has.
uint32_t G4BandOfRow(const G4Strip& strip, uint32_t height, uint32_t row);
uint32_t G4BandRows(const G4Strip& strip, uint32_t band);

// Codes one band of the strip from the page's rows, once they and the row
// above the band hold their final bits. Distinct bands may be coded at once
// on several threads. False when memory ran out.
bool EncodeG4Band(const BilevelPage& page, uint32_t band, G4Strip* strip);

// After every band has been coded: the strip's size set, true; false with
// *error set to ENOMEM, the strip freed, when a band could not be.
bool CloseG4Strip(G4Strip* strip, int* error);

// Receives the next bytes of a strip; false stops the writing.
using G4StripWriter = bool (*)(void* context, const uint8_t* bytes, size_t size);

// Hands the strip's bytes to write in order, in pieces of up to a mebibyte
// gathered from its bands (a band's worth at a time where that memory cannot
// be had): each band is joined to the bits before it by shifting it in
// place, so that the strip is never held twice, and can be written only
// once. False as soon as write returns false.
bool WriteG4Strip(G4Strip* strip, G4StripWriter write, void* context);

void FreeG4Strip(G4Strip* strip);

#endif  // DORVIK_CLI_OUTPUT_G4_ENCODER_H_
