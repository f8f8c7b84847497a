// Local adaptive thresholding of 8-bit FreeImage bitmaps: the window
// statistics and the bilevel decision. The window of each pixel is that of
// window_placement.h.
// Scanline y is the y-th row in memory (FreeImage_GetBits + y * pitch), not the
// y-th row from the top of the picture as it is shown.
#ifndef DORVIK_THRESHOLD_THRESHOLD_H_
#define DORVIK_THRESHOLD_THRESHOLD_H_

#include <FreeImage.h>

#include <cstdint>

#include "threshold/window_placement.h"

// Fills mean_map[y * width + x] with the mean of the window of (x, y), for every
// pixel of the 8-bit bitmap source. mean_map holds at least width * height
// doubles. Exact for every region_size: the window sums are exact integers,
// divided once in double precision.
void ComputeLocalMean(FIBITMAP* source, int32_t region_size, double* mean_map,
                      WindowPlacement placement = WindowPlacement::kOneBefore);

// Fills variance_map[k] with (sum of squares / region_size^2) - mean_map[k]^2,
// each operation rounded on its own, where mean_map is what ComputeLocalMean
// left for the same source and region_size.
void ComputeLocalVariance(FIBITMAP* source, int32_t region_size, const double* mean_map,
                          double* variance_map,
                          WindowPlacement placement = WindowPlacement::kOneBefore);

// Builds the 1-bit image of source: palette entry 0 black, 1 white, the
// source's width, height, scanline order and resolution. A pixel p below
// lower_bound is black; otherwise one above upper_bound is white; otherwise it
// is black exactly when p < T, where T is the integer part of the window mean
// plus sensitivity times the window's standard deviation, truncated (NaN gives
// 0, values beyond the 32-bit range saturate). Typical values for OCR (the
// README's guide, or ChooseThresholdParameters for each page): region_size
// about 0.43 inch, 131 at 300 dpi and 261 at 600 dpi; sensitivity -1.4 (a
// negative one keeps the paper white); lower_bound 0, which leaves shadows to
// the local rule; upper_bound 170, which whitens clean paper.
// Returns null, printing nothing, when memory runs out. The caller owns the
// result; source is neither changed nor released.
FIBITMAP* BinarizeLocal(FIBITMAP* source, int32_t region_size, double sensitivity,
                        int32_t lower_bound, int32_t upper_bound,
                        WindowPlacement placement = WindowPlacement::kOneBefore);

#endif  // DORVIK_THRESHOLD_THRESHOLD_H_
