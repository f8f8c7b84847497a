// BinarizePixels with its parallel schedule made explicit, so that tests can
// show that the result does not depend on it.
#ifndef DORVIK_THRESHOLD_BINARIZE_BANDS_H_
#define DORVIK_THRESHOLD_BINARIZE_BANDS_H_

#include <cstddef>
#include <cstdint>

#include "threshold/binarize_pixels.h"
#include "threshold/grey_view.h"
#include "threshold/threshold_parameters.h"

// BinarizePixels deciding the picture in bands of band_height scanlines (0: one
// band per worker), on up to worker_count threads (0 counts as 1) however small
// the picture is.
bool BinarizePixelsInBands(const GreyView& picture, const BinarizeParameters& parameters,
                           unsigned worker_count, uint32_t band_height, KernelPath path,
                           ScanlineSink sink, void* context);

#endif  // DORVIK_THRESHOLD_BINARIZE_BANDS_H_
