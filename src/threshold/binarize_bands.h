// BinarizePixels with its parallel schedule made explicit, so that tests can
// show that the result does not depend on it.
#ifndef DORVIK_THRESHOLD_BINARIZE_BANDS_H_
#define DORVIK_THRESHOLD_BINARIZE_BANDS_H_

#include <cstddef>
#include <cstdint>

#include "threshold/binarize_pixels.h"
#include "threshold/window_placement.h"

// BinarizePixels deciding the picture in bands of band_height scanlines (0: one
// band per worker), on up to worker_count threads (0 counts as 1) however small
// the picture is.
bool BinarizePixelsInBands(const uint8_t* first_scanline, ptrdiff_t stride, uint32_t width,
                           uint32_t height, int32_t region_size, double sensitivity,
                           int32_t lower_bound, int32_t upper_bound, unsigned worker_count,
                           uint32_t band_height, KernelPath path, ScanlineSink sink, void* context,
                           WindowPlacement placement = WindowPlacement::kOneBefore);

#endif  // DORVIK_THRESHOLD_BINARIZE_BANDS_H_
