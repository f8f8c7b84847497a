// The scanline kernel built for the x86-64 baseline, SSE2, two doubles to a
// vector: the path that every CPU runs, and the one KernelPath::kBaseline
// forces. Elsewhere than on x86 the same vectors are filled lane by lane.
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "threshold/scanline_kernel.h"

namespace baseline_kernel {
namespace {

// The helpers of the inner loop are always inlined: a call would pass its
// vectors through memory.
#define DORVIK_INLINE inline __attribute__((always_inline))

constexpr int kLanes = 2;
typedef double Doubles __attribute__((vector_size(16)));

// Running sums of two arrays at once: value_out[i] = *values + value_columns[0]
// + ... + value_columns[i] modulo 2^32, the same for the squares; *values and
// *squares end as the last sums.
DORVIK_INLINE void ScanSumsOneByOne(const uint32_t* value_columns, const uint32_t* square_columns,
                                    uint32_t from, uint32_t count, uint32_t* values,
                                    uint32_t* squares, uint32_t* value_out, uint32_t* square_out) {
  for (uint32_t i = from; i < count; ++i) {
    *values += value_columns[i];
    *squares += square_columns[i];
    value_out[i] = *values;
    square_out[i] = *squares;
  }
}

#if defined(__SSE2__)

// The window sums of pixels x and x + 1 as doubles, from prefix sums region
// apart (prefix points at x). Value sums are below 2^31, so they convert as
// signed; sums of squares may reach 2^32: flip the sign bit, convert as
// signed, add 2^31 back (exact, the result is below 2^32).
DORVIK_INLINE __m128i SumPair(const uint32_t* prefix, uint32_t region_size) {
  __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prefix + region_size));
  __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prefix));
  return _mm_sub_epi32(last, first);
}
DORVIK_INLINE Doubles SumsAt(const uint32_t* prefix, uint32_t region_size) {
  return reinterpret_cast<Doubles>(_mm_cvtepi32_pd(SumPair(prefix, region_size)));
}
DORVIK_INLINE Doubles SquareSumsAt(const uint32_t* prefix, uint32_t region_size) {
  __m128i flipped = _mm_xor_si128(SumPair(prefix, region_size), _mm_set1_epi32(INT32_MIN));
  return reinterpret_cast<Doubles>(_mm_add_pd(_mm_cvtepi32_pd(flipped), _mm_set1_pd(2147483648.0)));
}
DORVIK_INLINE Doubles PixelsAt(const uint8_t* pixels) {
  int pair = pixels[0] | (pixels[1] << 16);
  return reinterpret_cast<Doubles>(
      _mm_cvtepi32_pd(_mm_unpacklo_epi16(_mm_cvtsi32_si128(pair), _mm_setzero_si128())));
}
// Truncation of values below 2^31 in magnitude.
DORVIK_INLINE Doubles TruncateToWhole(Doubles values) {
  return reinterpret_cast<Doubles>(
      _mm_cvtepi32_pd(_mm_cvttpd_epi32(reinterpret_cast<__m128d>(values))));
}
DORVIK_INLINE Doubles SquareRoot(Doubles values) {
  return reinterpret_cast<Doubles>(_mm_sqrt_pd(reinterpret_cast<__m128d>(values)));
}
template <typename Lanes>
DORVIK_INLINE unsigned LaneBits(Lanes lanes) {
  return static_cast<unsigned>(_mm_movemask_pd(reinterpret_cast<__m128d>(lanes)));
}
// Four sums at a time: each vector's own running sums in two shift-and-add
// steps, then the total so far added to every lane.
DORVIK_INLINE __m128i ScanQuad(const uint32_t* columns, __m128i* total) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns));
  x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
  x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
  // The total so far waits only on one addition per vector.
  __m128i before = *total;
  *total = _mm_add_epi32(before, _mm_shuffle_epi32(x, 0xFF));
  return _mm_add_epi32(x, before);
}
DORVIK_INLINE void ScanSums(const uint32_t* value_columns, const uint32_t* square_columns,
                            uint32_t count, uint32_t* values, uint32_t* squares,
                            uint32_t* value_out, uint32_t* square_out) {
  __m128i value_total = _mm_set1_epi32(static_cast<int>(*values));
  __m128i square_total = _mm_set1_epi32(static_cast<int>(*squares));
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(value_out + i),
                     ScanQuad(value_columns + i, &value_total));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(square_out + i),
                     ScanQuad(square_columns + i, &square_total));
  }
  *values = static_cast<uint32_t>(_mm_cvtsi128_si32(value_total));
  *squares = static_cast<uint32_t>(_mm_cvtsi128_si32(square_total));
  ScanSumsOneByOne(value_columns, square_columns, i, count, values, squares, value_out, square_out);
}

#else

DORVIK_INLINE Doubles SumsAt(const uint32_t* prefix, uint32_t region_size) {
  Doubles sums;
  for (int i = 0; i < kLanes; ++i) sums[i] = prefix[region_size + i] - prefix[i];
  return sums;
}
DORVIK_INLINE Doubles SquareSumsAt(const uint32_t* prefix, uint32_t region_size) {
  return SumsAt(prefix, region_size);
}
DORVIK_INLINE Doubles PixelsAt(const uint8_t* pixels) {
  Doubles values;
  for (int i = 0; i < kLanes; ++i) values[i] = pixels[i];
  return values;
}
DORVIK_INLINE Doubles TruncateToWhole(Doubles values) {
  for (int i = 0; i < kLanes; ++i) values[i] = std::trunc(values[i]);
  return values;
}
DORVIK_INLINE Doubles SquareRoot(Doubles values) {
  for (int i = 0; i < kLanes; ++i) values[i] = std::sqrt(values[i]);
  return values;
}
template <typename Lanes>
DORVIK_INLINE unsigned LaneBits(Lanes lanes) {
  unsigned bits = 0;
  for (int i = 0; i < kLanes; ++i) bits |= (lanes[i] != 0 ? 1u : 0u) << i;
  return bits;
}
DORVIK_INLINE void ScanSums(const uint32_t* value_columns, const uint32_t* square_columns,
                            uint32_t count, uint32_t* values, uint32_t* squares,
                            uint32_t* value_out, uint32_t* square_out) {
  ScanSumsOneByOne(value_columns, square_columns, 0, count, values, squares, value_out, square_out);
}

#endif

// This build has no quicker first test: every pixel takes the double
// precision one.
template <bool below_zero, bool bounded>
DORVIK_INLINE bool DecideEightQuickly(const ScanlineConstants&, const uint32_t*, const uint32_t*,
                                      uint32_t, const uint8_t*, unsigned*) {
  return false;
}

}  // namespace

#include "threshold/scanline_kernel.inc"

#undef DORVIK_INLINE

}  // namespace baseline_kernel
