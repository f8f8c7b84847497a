// Whether a TIFF page's alpha is associated (premultiplied): FreeImage hands
// such a page over with its colours still multiplied by their alpha and
// gives no sign of it, so the worker asks libtiff, through the descriptor it
// reads the input by.
#ifndef DORVIK_CLI_TIFF_ALPHA_H_
#define DORVIK_CLI_TIFF_ALPHA_H_

#include <cstdint>

// True when directory page_index of the TIFF open at descriptor has an
// associated alpha for its first extra sample. Reads with pread only, so that
// whatever else reads the descriptor keeps its place; false for anything
// libtiff cannot read.
bool HasAssociatedAlpha(int descriptor, uint32_t page_index);

#endif  // DORVIK_CLI_TIFF_ALPHA_H_
