// --despeckle: the stage after the bilevel decision that turns small black
// components white.
#ifndef DORVIK_THRESHOLD_REMOVE_SPECKS_H_
#define DORVIK_THRESHOLD_REMOVE_SPECKS_H_

#include <cstddef>
#include <cstdint>

// The despeckling stage after the rule: every 8-connected component of black
// pixels (pixels that touch by a side or a corner) of at most largest_area
// pixels turns white, wherever it lies, the picture's edge included. The
// picture is width x height 1-bit pixels, scanline y at rows + y * row_bytes
// in the bits of a ScanlineSink (a clear bit black); bits beyond width are
// neither read nor changed. largest_area 0 changes nothing. Returns false,
// having changed nothing, only when its scratch memory (20 bytes for each
// black run) cannot be had.
bool RemoveSpecks(uint8_t* rows, size_t row_bytes, uint32_t width, uint32_t height,
                  uint32_t largest_area);

#endif  // DORVIK_THRESHOLD_REMOVE_SPECKS_H_
