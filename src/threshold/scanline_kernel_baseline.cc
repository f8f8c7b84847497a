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
typedef int32_t SignedLanes __attribute__((vector_size(kLanes * sizeof(int32_t))));
DORVIK_INLINE Doubles SignedLanesToDoubles(SignedLanes values) {
  return __builtin_convertvector(values, Doubles);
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
DORVIK_INLINE __m128d UnsignedsToDoubles(__m128i sums) {
  __m128i flipped = _mm_xor_si128(sums, _mm_set1_epi32(INT32_MIN));
  return _mm_add_pd(_mm_cvtepi32_pd(flipped), _mm_set1_pd(2147483648.0));
}
DORVIK_INLINE Doubles SquareSumsAt(const uint32_t* prefix, uint32_t region_size) {
  return reinterpret_cast<Doubles>(UnsignedsToDoubles(SumPair(prefix, region_size)));
}
// D = 255 S - Q of windows of 257 to 514 a side, exactly: below 2^32, so its
// low 32 bits, 255 S less Q modulo 2^32, are all of it (scanline_kernel.h).
DORVIK_INLINE Doubles SpreadSumsAt(const uint32_t* value_prefix, const uint32_t* square_prefix,
                                   uint32_t region_size) {
  __m128i values = SumPair(value_prefix, region_size);
  __m128i times_255 = _mm_sub_epi32(_mm_slli_epi32(values, 8), values);
  return reinterpret_cast<Doubles>(
      UnsignedsToDoubles(_mm_sub_epi32(times_255, SumPair(square_prefix, region_size))));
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
// Lane i the sum of lanes 0 to i.
DORVIK_INLINE Doubles RunningSums(Doubles values) {
  __m128d pair = reinterpret_cast<__m128d>(values);
  return reinterpret_cast<Doubles>(_mm_add_pd(pair, _mm_unpacklo_pd(_mm_setzero_pd(), pair)));
}
// The last lane in every lane.
DORVIK_INLINE Doubles LastLane(Doubles values) {
  __m128d pair = reinterpret_cast<__m128d>(values);
  return reinterpret_cast<Doubles>(_mm_unpackhi_pd(pair, pair));
}
// Four pixels to a single-precision vector.
constexpr int kFloatLanes = 4;
typedef float Floats __attribute__((vector_size(16)));
DORVIK_INLINE unsigned FloatLaneBits(decltype(Floats() < Floats()) lanes) {
  return static_cast<unsigned>(_mm_movemask_ps(reinterpret_cast<__m128>(lanes)));
}
// The sign bit of each lane.
DORVIK_INLINE unsigned SignBits(Floats values) {
  return static_cast<unsigned>(_mm_movemask_ps(reinterpret_cast<__m128>(values)));
}
DORVIK_INLINE decltype(Floats() < Floats()) PixelInts(const uint8_t* pixels) {
  int four;
  std::memcpy(&four, pixels, sizeof four);
  const __m128i zero = _mm_setzero_si128();
  return reinterpret_cast<decltype(Floats() < Floats())>(
      _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero));
}

// Four columns at a time, as in the AVX2 build: the changes of both kinds in
// one vector, d2 * 2^12 + d in each lane (the sums of up to four fit 32 bits
// apart), their running sums in two shift-and-add steps, then the two parts
// taken apart to continue the totals so far.
constexpr uint32_t kScanWidth = 4;
struct ScanTotals {
  __m128i values;
  __m128i squares;
};
DORVIK_INLINE ScanTotals StartScan(uint32_t values, uint32_t squares) {
  return {_mm_set1_epi32(static_cast<int>(values)), _mm_set1_epi32(static_cast<int>(squares))};
}
DORVIK_INLINE void FinishScan(const ScanTotals& totals, uint32_t* values, uint32_t* squares) {
  *values = static_cast<uint32_t>(_mm_cvtsi128_si32(totals.values));
  *squares = static_cast<uint32_t>(_mm_cvtsi128_si32(totals.squares));
}
// Adds the running sums of the changes of four columns to their prefix sums.
// The change of a square is (in - out) (in + out), whose factors fit 16 bits,
// so one multiply-add forms it.
DORVIK_INLINE void ScanStep(ScanTotals* totals, const uint8_t* entering, const uint8_t* leaving,
                            uint32_t* value_prefix, uint32_t* square_prefix) {
  int in_bytes, out_bytes;
  std::memcpy(&in_bytes, entering, sizeof in_bytes);
  std::memcpy(&out_bytes, leaving, sizeof out_bytes);
  const __m128i zero = _mm_setzero_si128();
  __m128i in = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(in_bytes), zero), zero);
  __m128i out = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(out_bytes), zero), zero);
  __m128i difference = _mm_sub_epi32(in, out);
  __m128i square_difference = _mm_madd_epi16(difference, _mm_add_epi32(in, out));
  __m128i both = _mm_add_epi32(_mm_slli_epi32(square_difference, 12), difference);
  both = _mm_add_epi32(both, _mm_slli_si128(both, 4));
  both = _mm_add_epi32(both, _mm_slli_si128(both, 8));
  __m128i values = _mm_srai_epi32(_mm_slli_epi32(both, 20), 20);
  __m128i squares = _mm_srai_epi32(_mm_sub_epi32(both, values), 12);
  values = _mm_add_epi32(values, totals->values);
  squares = _mm_add_epi32(squares, totals->squares);
  auto* value_out = reinterpret_cast<__m128i*>(value_prefix);
  auto* square_out = reinterpret_cast<__m128i*>(square_prefix);
  _mm_storeu_si128(value_out, _mm_add_epi32(_mm_loadu_si128(value_out), values));
  _mm_storeu_si128(square_out, _mm_add_epi32(_mm_loadu_si128(square_out), squares));
  totals->values = _mm_shuffle_epi32(values, 0xFF);
  totals->squares = _mm_shuffle_epi32(squares, 0xFF);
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
DORVIK_INLINE Doubles SpreadSumsAt(const uint32_t* value_prefix, const uint32_t* square_prefix,
                                   uint32_t region_size) {
  Doubles sums;
  for (int i = 0; i < kLanes; ++i) {
    uint32_t values = value_prefix[region_size + i] - value_prefix[i];
    sums[i] = values * 255u - (square_prefix[region_size + i] - square_prefix[i]);
  }
  return sums;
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
DORVIK_INLINE Doubles RunningSums(Doubles values) {
  for (int i = 1; i < kLanes; ++i) values[i] += values[i - 1];
  return values;
}
DORVIK_INLINE Doubles LastLane(Doubles values) { return Doubles{} + values[kLanes - 1]; }
constexpr int kFloatLanes = 4;
typedef float Floats __attribute__((vector_size(16)));
DORVIK_INLINE unsigned FloatLaneBits(decltype(Floats() < Floats()) lanes) {
  unsigned bits = 0;
  for (int i = 0; i < kFloatLanes; ++i) bits |= (lanes[i] != 0 ? 1u : 0u) << i;
  return bits;
}
DORVIK_INLINE unsigned SignBits(Floats values) {
  unsigned bits = 0;
  for (int i = 0; i < kFloatLanes; ++i) bits |= (std::signbit(values[i]) ? 1u : 0u) << i;
  return bits;
}
DORVIK_INLINE decltype(Floats() < Floats()) PixelInts(const uint8_t* pixels) {
  decltype(Floats() < Floats()) values;
  for (int i = 0; i < kFloatLanes; ++i) values[i] = pixels[i];
  return values;
}

// Without vectors every column is left to the one-by-one loop of the
// kernel.
constexpr uint32_t kScanWidth = 1u << 31;
struct ScanTotals {
  uint32_t values;
  uint32_t squares;
};
DORVIK_INLINE ScanTotals StartScan(uint32_t values, uint32_t squares) { return {values, squares}; }
DORVIK_INLINE void FinishScan(const ScanTotals& totals, uint32_t* values, uint32_t* squares) {
  *values = totals.values;
  *squares = totals.squares;
}
DORVIK_INLINE void ScanStep(ScanTotals*, const uint8_t*, const uint8_t*, uint32_t*, uint32_t*) {}
#endif

}  // namespace

#include "threshold/scanline_kernel.inc"

#undef DORVIK_INLINE

}  // namespace baseline_kernel
