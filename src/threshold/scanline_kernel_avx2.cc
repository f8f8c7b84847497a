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
// Eight sums at a time: the running sums of each 128-bit half in two
// shift-and-add steps, the low half's total added to the high half, then the
// total so far to every lane.
DORVIK_INLINE __m256i ScanOctet(const uint32_t* columns, __m256i* total) {
  __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns));
  x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
  x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
  __m256i half_totals = _mm256_shuffle_epi32(x, 0xFF);
  x = _mm256_add_epi32(x, _mm256_permute2x128_si256(half_totals, half_totals, 0x08));
  // The total so far waits only on one addition per vector.
  __m256i before = *total;
  *total = _mm256_add_epi32(before, _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(7)));
  return _mm256_add_epi32(x, before);
}
DORVIK_INLINE void ScanSums(const uint32_t* value_columns, const uint32_t* square_columns,
                            uint32_t count, uint32_t* values, uint32_t* squares,
                            uint32_t* value_out, uint32_t* square_out) {
  __m256i value_total = _mm256_set1_epi32(static_cast<int>(*values));
  __m256i square_total = _mm256_set1_epi32(static_cast<int>(*squares));
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(value_out + i),
                        ScanOctet(value_columns + i, &value_total));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(square_out + i),
                        ScanOctet(square_columns + i, &square_total));
  }
  *values = static_cast<uint32_t>(_mm256_cvtsi256_si32(value_total));
  *squares = static_cast<uint32_t>(_mm256_cvtsi256_si32(square_total));
  ScanSumsOneByOne(value_columns, square_columns, i, count, values, squares, value_out, square_out);
}

}  // namespace

#include "threshold/scanline_kernel.inc"

#undef DORVIK_INLINE

}  // namespace avx2_kernel
