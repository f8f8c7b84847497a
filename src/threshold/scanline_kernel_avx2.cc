// The scanline kernel built with AVX2 (this file alone is compiled with
// -mavx2), run only where the CPU reports AVX2. Its vectors of four doubles
// are single instructions here; the operations and their order are those of
// the baseline build, so the bits are the same.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "threshold/scanline_kernel.h"

namespace avx2_kernel {
#include "threshold/scanline_kernel.inc"
}  // namespace avx2_kernel
