// The scanline kernel built for the x86-64 baseline, SSE2: the path that every
// CPU runs, and the one KernelPath::kBaseline forces.
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "threshold/scanline_kernel.h"

namespace baseline_kernel {
#include "threshold/scanline_kernel.inc"
}  // namespace baseline_kernel
