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
DORVIK_INLINE __m256d UnsignedsToDoubles(__m128i sums) {
  __m128i flipped = _mm_xor_si128(sums, _mm_set1_epi32(INT32_MIN));
  return _mm256_add_pd(_mm256_cvtepi32_pd(flipped), _mm256_set1_pd(2147483648.0));
}
DORVIK_INLINE Doubles SquareSumsAt(const uint32_t* prefix, uint32_t region_size) {
  return reinterpret_cast<Doubles>(UnsignedsToDoubles(SumQuad(prefix, region_size)));
}
// D = 255 S - Q of windows of 257 to 514 a side, exactly: below 2^32, so its
// low 32 bits, 255 S less Q modulo 2^32, are all of it (scanline_kernel.h).
DORVIK_INLINE Doubles SpreadSumsAt(const uint32_t* value_prefix, const uint32_t* square_prefix,
                                   uint32_t region_size) {
  __m128i values = SumQuad(value_prefix, region_size);
  __m128i times_255 = _mm_sub_epi32(_mm_slli_epi32(values, 8), values);
  return reinterpret_cast<Doubles>(
      UnsignedsToDoubles(_mm_sub_epi32(times_255, SumQuad(square_prefix, region_size))));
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
// Four 32-bit integers to doubles, in one instruction.
typedef int32_t SignedLanes __attribute__((vector_size(kLanes * sizeof(int32_t))));
DORVIK_INLINE Doubles SignedLanesToDoubles(SignedLanes values) {
  return reinterpret_cast<Doubles>(_mm256_cvtepi32_pd(reinterpret_cast<__m128i>(values)));
}
// Lane i the sum of lanes 0 to i, in two steps of shifting up and adding.
DORVIK_INLINE Doubles RunningSums(Doubles values) {
  __m256d sums = reinterpret_cast<__m256d>(values);
  __m256d zero = _mm256_setzero_pd();
  sums = _mm256_add_pd(sums, _mm256_blend_pd(_mm256_permute4x64_pd(sums, 0x90), zero, 0x1));
  sums = _mm256_add_pd(sums, _mm256_blend_pd(_mm256_permute4x64_pd(sums, 0x40), zero, 0x3));
  return reinterpret_cast<Doubles>(sums);
}
// The last lane in every lane.
DORVIK_INLINE Doubles LastLane(Doubles values) {
  return reinterpret_cast<Doubles>(_mm256_permute4x64_pd(reinterpret_cast<__m256d>(values), 0xFF));
}
// Eight columns at a time. The running sums of the changes of both kinds go
// through one vector: each lane holds d2 * 2^12 + d, d = in - out and d2 =
// in^2 - out^2, and the sums of up to eight of them, |d| <= 2040 and |d2| <=
// 520200, fit 32 bits without carrying from one part into the other (the low
// 12 bits are d's, sign-extended). The sums of each 128-bit half take two
// shift-and-add steps, then the low half's total goes to the high half; the
// two parts are taken apart and continue the totals so far.
constexpr uint32_t kScanWidth = 16;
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
// The running sums of the changes of eight columns, of the values and of the
// squares. The change of a square is (in - out) (in + out), whose factors fit
// 16 bits, so one multiply-add forms it. With 2^11 added, the low 12 bits of
// the sums of both kinds together hold d + 2^11, from 8 to 4088, and the rest
// the sum of d2 exactly.
DORVIK_INLINE void SumChanges(const uint8_t* entering, const uint8_t* leaving, __m256i* values,
                              __m256i* squares) {
  int64_t in_bytes, out_bytes;
  std::memcpy(&in_bytes, entering, sizeof in_bytes);
  std::memcpy(&out_bytes, leaving, sizeof out_bytes);
  __m256i in = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(in_bytes));
  __m256i out = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(out_bytes));
  __m256i difference = _mm256_sub_epi32(in, out);
  __m256i square_difference = _mm256_madd_epi16(difference, _mm256_add_epi32(in, out));
  __m256i both = _mm256_add_epi32(_mm256_slli_epi32(square_difference, 12), difference);
  both = _mm256_add_epi32(both, _mm256_slli_si256(both, 4));
  both = _mm256_add_epi32(both, _mm256_slli_si256(both, 8));
  __m256i low_total = _mm256_shuffle_epi32(_mm256_permute2x128_si256(both, both, 0x08), 0xFF);
  both = _mm256_add_epi32(_mm256_add_epi32(both, low_total), _mm256_set1_epi32(2048));
  *squares = _mm256_srai_epi32(both, 12);
  *values =
      _mm256_sub_epi32(_mm256_and_si256(both, _mm256_set1_epi32(4095)), _mm256_set1_epi32(2048));
}
// Adds the running sums of the changes of sixteen columns to their prefix
// sums, in two groups of eight.
DORVIK_INLINE void ScanStep(ScanTotals* totals, const uint8_t* entering, const uint8_t* leaving,
                            uint32_t* value_prefix, uint32_t* square_prefix) {
  __m256i values[2], squares[2];
  SumChanges(entering, leaving, &values[0], &squares[0]);
  SumChanges(entering + 8, leaving + 8, &values[1], &squares[1]);
  for (int group = 0; group < 2; ++group) {
    __m256i value_sums = _mm256_add_epi32(values[group], totals->values);
    __m256i square_sums = _mm256_add_epi32(squares[group], totals->squares);
    auto* value_out = reinterpret_cast<__m256i*>(value_prefix + 8 * group);
    auto* square_out = reinterpret_cast<__m256i*>(square_prefix + 8 * group);
    _mm256_storeu_si256(value_out, _mm256_add_epi32(_mm256_loadu_si256(value_out), value_sums));
    _mm256_storeu_si256(square_out, _mm256_add_epi32(_mm256_loadu_si256(square_out), square_sums));
    totals->values = _mm256_permutevar8x32_epi32(value_sums, _mm256_set1_epi32(7));
    totals->squares = _mm256_permutevar8x32_epi32(square_sums, _mm256_set1_epi32(7));
  }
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
