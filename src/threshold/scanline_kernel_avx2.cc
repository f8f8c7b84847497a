// The scanline kernel built with AVX2, four doubles or eight floats to a
// vector (this file alone is compiled with -mavx2), run only where the CPU
// reports AVX2. The operations and their order are those of the baseline
// build, each lane an IEEE operation of its own, so the bits are the same.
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
// total so far to every lane; the total so far waits on one addition only,
// and the two halves' totals are broadcast straight from the half sums.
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
  __m256i low_total = _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(3));
  __m256i high_total = _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(7));
  x = _mm256_add_epi32(x, _mm256_blend_epi32(_mm256_setzero_si256(), low_total, 0xF0));
  __m256i before = *total;
  *total = _mm256_add_epi32(before, _mm256_add_epi32(low_total, high_total));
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

// Eight pixels to a single-precision vector.
constexpr int kFloatLanes = 8;
typedef float Floats __attribute__((vector_size(32)));
DORVIK_INLINE unsigned FloatLaneBits(decltype(Floats() < Floats()) lanes) {
  return static_cast<unsigned>(_mm256_movemask_ps(reinterpret_cast<__m256>(lanes)));
}
// The sign bit of each lane.
DORVIK_INLINE unsigned SignBits(Floats values) {
  return static_cast<unsigned>(_mm256_movemask_ps(reinterpret_cast<__m256>(values)));
}
DORVIK_INLINE decltype(Floats() < Floats()) PixelInts(const uint8_t* pixels) {
  int64_t eight;
  std::memcpy(&eight, pixels, sizeof eight);
  return reinterpret_cast<decltype(Floats() < Floats())>(
      _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(eight)));
}

}  // namespace

#include "threshold/scanline_kernel.inc"

#undef DORVIK_INLINE

}  // namespace avx2_kernel
