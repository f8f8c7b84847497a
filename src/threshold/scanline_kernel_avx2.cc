// The scanline kernel built with AVX2, four doubles to a vector (this file
// alone is compiled with -mavx2), run only where the CPU reports AVX2. The
// operations and their order are those of the baseline build, each lane an
// IEEE double operation of its own, so the bits are the same.
#include <immintrin.h>

#include <cstring>

#include "threshold/scanline_kernel.h"

namespace avx2_kernel {
namespace {

#define DORVIK_INLINE inline __attribute__((always_inline))

constexpr int kLanes = 4;
typedef double Doubles __attribute__((vector_size(32)));

// As in the baseline build: value sums convert as signed, sums of squares with
// the sign bit flipped and 2^31 added back.
DORVIK_INLINE __m128i SumQuad(const uint32_t* prefix, uint32_t region_size) {
  __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix + region_size));
  __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix));
  return _mm_sub_epi32(last, first);
}
DORVIK_INLINE Doubles SumsAt(const uint32_t* prefix, uint32_t region_size) {
  return reinterpret_cast<Doubles>(_mm256_cvtepi32_pd(SumQuad(prefix, region_size)));
}
DORVIK_INLINE Doubles SquareSumsAt(const uint32_t* prefix, uint32_t region_size) {
  __m128i flipped = _mm_xor_si128(SumQuad(prefix, region_size), _mm_set1_epi32(INT32_MIN));
  return reinterpret_cast<Doubles>(
      _mm256_add_pd(_mm256_cvtepi32_pd(flipped), _mm256_set1_pd(2147483648.0)));
}
DORVIK_INLINE Doubles PixelsAt(const uint8_t* pixels) {
  int quad;
  std::memcpy(&quad, pixels, sizeof quad);
  return reinterpret_cast<Doubles>(_mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(quad))));
}
DORVIK_INLINE Doubles TruncateToWhole(Doubles values) {
  return reinterpret_cast<Doubles>(
      _mm256_round_pd(reinterpret_cast<__m256d>(values), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
}
DORVIK_INLINE Doubles SquareRoot(Doubles values) {
  return reinterpret_cast<Doubles>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(values)));
}
template <typename Lanes>
DORVIK_INLINE unsigned LaneBits(Lanes lanes) {
  return static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(lanes)));
}
// Eight columns at a time: the running sums of each 128-bit half in two
// shift-and-add steps, the low half's total added to the high half, then the
// total so far to every lane; the total so far waits on one addition only.
constexpr uint32_t kScanWidth = 8;
struct ScanTotals {
  __m256i values;
  __m256i squares;
};
DORVIK_INLINE ScanTotals StartScan(uint32_t values, uint32_t squares) {
  return {_mm256_set1_epi32(static_cast<int>(values)),
          _mm256_set1_epi32(static_cast<int>(squares))};
}
DORVIK_INLINE void FinishScan(const ScanTotals& totals, uint32_t* values, uint32_t* squares) {
  *values = static_cast<uint32_t>(_mm256_cvtsi256_si32(totals.values));
  *squares = static_cast<uint32_t>(_mm256_cvtsi256_si32(totals.squares));
}
DORVIK_INLINE __m256i ScanOctet(__m256i x, __m256i* total) {
  x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
  x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
  __m256i half_totals = _mm256_shuffle_epi32(x, 0xFF);
  x = _mm256_add_epi32(x, _mm256_permute2x128_si256(half_totals, half_totals, 0x08));
  __m256i before = *total;
  *total = _mm256_add_epi32(before, _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(7)));
  return _mm256_add_epi32(x, before);
}
// Moves eight column sums down a scanline (when advance) and writes their
// running sums. The change of a sum of squares is (in - out) (in + out),
// whose factors fit 16 bits, so one multiply-add forms it.
template <bool advance>
DORVIK_INLINE void ScanStep(ScanTotals* totals, const uint8_t* entering, const uint8_t* leaving,
                            uint32_t* value_columns, uint32_t* square_columns, uint32_t* value_out,
                            uint32_t* square_out) {
  __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(value_columns));
  __m256i squares = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(square_columns));
  if (advance) {
    int64_t in_bytes, out_bytes;
    std::memcpy(&in_bytes, entering, sizeof in_bytes);
    std::memcpy(&out_bytes, leaving, sizeof out_bytes);
    __m256i in = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(in_bytes));
    __m256i out = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(out_bytes));
    __m256i difference = _mm256_sub_epi32(in, out);
    values = _mm256_add_epi32(values, difference);
    squares = _mm256_add_epi32(squares, _mm256_madd_epi16(difference, _mm256_add_epi32(in, out)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(value_columns), values);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(square_columns), squares);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(value_out), ScanOctet(values, &totals->values));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(square_out), ScanOctet(squares, &totals->squares));
}

// A first test of eight pixels in single precision, before the double
// precision one of scanline_kernel.inc (whose argument this extends): with m,
// j, V, c = k^2 / A^2 and the ranges of k as there, it decides a pixel only
// where c V lies at least 2^-16 j^2 from j^2 in real numbers, beyond
// every rounding of the single-precision work:
//  - m is exact: fl(S * fl(1 / A)) is within 255 * 2^-23 of S / A, so its
//    truncation is m or off by one, which S - m A (exact in 32 bits) shows.
//  - V in single precision: Q, A Q, S^2 and their difference are rounded
//    once each (twice for Q, which may need 32 bits), so v = V + e with
//    |e| <= 2^-21 A Q (S^2 <= A Q); left = fl(fl32(c) v) = c v (1 + d),
//    |d| <= 2^-22; w = fl(fl32(c 2^-19) fl(A Q)) >= c 2^-19 A Q (1 - 2^-20).
//  - left >= fl(fl(j^2 (1 + 2^-14)) + w) then gives c V >= j^2 (1 + 2^-16),
//    and left <= fl(fl(j^2 (1 - 2^-14)) - w) gives c V <= j^2 (1 - 2^-16)
//    (also when that bound is negative), each rounding costing at most
//    2^-24 of its terms. All values stay normal floats: c >= 2^-64, and v is
//    0 or at least 1 in magnitude.
//  - j = 0 with k < 0 needs V = 0 exactly, which single precision cannot
//    show; such pixels, and all that are not decided, go to the double
//    precision test.
template <bool below_zero, bool bounded>
DORVIK_INLINE bool DecideEightQuickly(const ScanlineConstants& constants,
                                      const uint32_t* value_prefix, const uint32_t* square_prefix,
                                      uint32_t region_size, const uint8_t* pixels,
                                      unsigned* black_bits) {
  const __m256i one = _mm256_set1_epi32(1);
  __m256i value_sums = _mm256_sub_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(value_prefix + region_size)),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(value_prefix)));
  __m256i square_sums = _mm256_sub_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(square_prefix + region_size)),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(square_prefix)));
  __m256 s = _mm256_cvtepi32_ps(value_sums);
  // Q may need all 32 bits: twice its upper 31 bits (one rounding) plus its
  // lowest bit (another).
  __m256 q_half = _mm256_cvtepi32_ps(_mm256_srli_epi32(square_sums, 1));
  __m256 q = _mm256_add_ps(_mm256_add_ps(q_half, q_half),
                           _mm256_cvtepi32_ps(_mm256_and_si256(square_sums, one)));
  __m256i area = _mm256_set1_epi32(constants.single.whole_area);
  __m256i mean_integer =
      _mm256_cvttps_epi32(_mm256_mul_ps(s, _mm256_set1_ps(constants.single.reciprocal)));
  __m256i remainder = _mm256_sub_epi32(value_sums, _mm256_mullo_epi32(mean_integer, area));
  mean_integer =
      _mm256_add_epi32(mean_integer, _mm256_cmpgt_epi32(_mm256_setzero_si256(), remainder));
  mean_integer =
      _mm256_sub_epi32(mean_integer, _mm256_cmpgt_epi32(remainder, _mm256_sub_epi32(area, one)));
  int64_t eight;
  std::memcpy(&eight, pixels, sizeof eight);
  __m256i p = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(eight));
  __m256i steps = _mm256_sub_epi32(_mm256_add_epi32(p, one), mean_integer);
  __m256 j = _mm256_cvtepi32_ps(steps);
  __m256 right = _mm256_mul_ps(j, j);
  __m256 area_q = _mm256_mul_ps(_mm256_set1_ps(constants.single.area), q);
  __m256 spread = _mm256_sub_ps(area_q, _mm256_mul_ps(s, s));
  __m256 left = _mm256_mul_ps(_mm256_set1_ps(constants.single.scaled_sensitivity_squared), spread);
  __m256 allowance = _mm256_mul_ps(_mm256_set1_ps(constants.single.rounding_allowance), area_q);
  __m256 high = _mm256_add_ps(_mm256_mul_ps(right, _mm256_set1_ps(1.0f + 0x1p-14f)), allowance);
  __m256 low = _mm256_sub_ps(_mm256_mul_ps(right, _mm256_set1_ps(1.0f - 0x1p-14f)), allowance);
  __m256i at_least_high = _mm256_castps_si256(_mm256_cmp_ps(left, high, _CMP_GE_OQ));
  __m256i at_most_low = _mm256_castps_si256(_mm256_cmp_ps(left, low, _CMP_LE_OQ));
  __m256i no_step = _mm256_cmpgt_epi32(one, steps);  // j <= 0
  __m256i black, decided;
  if (!below_zero) {
    black = _mm256_or_si256(no_step, at_least_high);
    decided = _mm256_or_si256(black, at_most_low);
  } else {
    black = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), steps), at_most_low);
    decided = _mm256_or_si256(
        black, _mm256_or_si256(_mm256_xor_si256(no_step, _mm256_set1_epi32(-1)), at_least_high));
  }
  if (bounded) {
    __m256i below_lower = _mm256_cmpgt_epi32(_mm256_set1_epi32(constants.single.lower_bound), p);
    __m256i above_upper = _mm256_cmpgt_epi32(p, _mm256_set1_epi32(constants.single.upper_bound));
    __m256i outside = _mm256_or_si256(below_lower, above_upper);
    decided = _mm256_or_si256(decided, outside);
    black = _mm256_or_si256(below_lower, _mm256_andnot_si256(outside, black));
  }
  if (_mm256_movemask_ps(_mm256_castsi256_ps(decided)) != 0xFF) return false;
  *black_bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(black)));
  return true;
}

}  // namespace

#include "threshold/scanline_kernel.inc"

#undef DORVIK_INLINE

}  // namespace avx2_kernel
