// BinarizeLocal with its parallel schedule made explicit, so that tests can
// show that the result does not depend on it.
#ifndef DORVIK_THRESHOLD_BINARIZE_BANDS_H_
#define DORVIK_THRESHOLD_BINARIZE_BANDS_H_

#include <FreeImage.h>

#include <cstdint>

// The number of CPUs this process may run on (its affinity mask, so that
// taskset limits it); 1 when that cannot be asked.
unsigned UsableCpuCount();

// BinarizeLocal deciding the image in bands of band_height scanlines (0: one
// band per thread), on up to thread_count threads (0 counts as 1). Only the
// calling thread calls FreeImage.
FIBITMAP* BinarizeLocalInBands(FIBITMAP* source, int32_t region_size, double sensitivity,
                               int32_t lower_bound, int32_t upper_bound, unsigned thread_count,
                               uint32_t band_height);

#endif  // DORVIK_THRESHOLD_BINARIZE_BANDS_H_
