// The window statistics and the pixel decision written straight from their
// definitions, with none of the program's shortcuts, for tests and fuzz
// targets to compare the program against.
#ifndef DORVIK_TESTS_SUPPORT_REFERENCE_H_
#define DORVIK_TESTS_SUPPORT_REFERENCE_H_

#include <FreeImage.h>

#include <cstdint>
#include <vector>

__extension__ typedef unsigned __int128 ReferenceSum;

// The sum over the region_size^2 window positions of pixel (x, y) of the value
// (power 1) or its square (power 2) at the position after the edge rule: the
// window starts one column and one scanline before the pixel, or centred,
// (region_size - 1) / 2 before it. Visits every position for windows up to 64
// wide; beyond that it counts, for each image column and scanline, how many
// positions read it.
ReferenceSum ReferenceWindowSum(const uint8_t* bits, uint32_t width, uint32_t height,
                                uint32_t pitch, int64_t region_size, uint32_t x, uint32_t y,
                                int power, bool centred = false);

// S / N^2 and Q / N^2 - mean^2 as doubles; NaN for region_size <= 0.
double ReferenceMean(FIBITMAP* source, int64_t region_size, uint32_t x, uint32_t y,
                     bool centred = false);
double ReferenceVariance(FIBITMAP* source, int64_t region_size, uint32_t x, uint32_t y,
                         bool centred = false);

// Whether a pixel of value `pixel` with these statistics comes out white.
bool ReferenceIsWhite(int32_t pixel, double mean, double variance, double sensitivity,
                      int32_t lower_bound, int32_t upper_bound);

// The whole decision: white[y * width + x] for every pixel of the 8-bit source.
std::vector<bool> ReferenceBinarize(FIBITMAP* source, int32_t region_size, double sensitivity,
                                    int32_t lower_bound, int32_t upper_bound, bool centred = false);

// The despeckling stage by flood fill: every 8-connected component of black
// pixels (white[y * width + x] false) of at most largest_area pixels turns white.
void ReferenceRemoveSpecks(std::vector<bool>* white, uint32_t width, uint32_t height,
                           uint64_t largest_area);

// Reads pixel (x, y) of a 1-bit bitmap as the program writes it: bit 0x80 >> (x % 8)
// of byte x / 8 of scanline y; true for white.
bool OutputBitIsWhite(FIBITMAP* output, uint32_t x, uint32_t y);

#endif  // DORVIK_TESTS_SUPPORT_REFERENCE_H_
