// The fast decision for windows of up to 33025 a side, whose prefix sums it keeps in
// 32 bits: its job, its scratch, and the two builds of it, one for the x86-64 baseline (SSE2) and
// one for CPUs with AVX2, which give the same bits. scanline_kernel.inc holds the code; each build
// includes it in a namespace of its own.
#ifndef DORVIK_THRESHOLD_SCANLINE_KERNEL_H_
#define DORVIK_THRESHOLD_SCANLINE_KERNEL_H_

#include <cstddef>
#include <cstdint>

#include "threshold/binarize_pixels.h"
#include "threshold/window_sums.h"

// What one band's decision needs; the same for every band of a picture.
struct ScanlineJob {
  GreyView image;
  int32_t region_size;
  uint32_t window_offset;  // the window of (x, y) starts at (x - offset, y - offset)
  double sensitivity;
  int32_t lower_bound;
  int32_t upper_bound;
  ScanlineSink sink;
  void* context;
};

// The parameters of the decision as the kernel's vectors use them. single:
// what the quicker first test in single precision uses (the bounds as 32-bit
// integers, compared with the pixels directly).
struct ScanlineConstants {
  double area;                        // A = region_size^2
  double reciprocal;                  // 1 / A
  double sensitivity;                 // k
  double scaled_sensitivity_squared;  // k^2 / A^2
  double mean_allowance;              // 2^-20; 2^-30 above 256 a side, 2^-40 above 4096
  double level_white;                 // k^2 * 2^-31: see the wide windows' proof
  double lower_bound;
  double upper_bound;
  struct {
    float area;
    float reciprocal;
    float scaled_sensitivity_squared;
    float rounding_allowance;  // k^2 / A^2 * 2^-19
    uint32_t area_integer;     // A as an integer, below 2^25
    int32_t lower_bound;
    int32_t upper_bound;
  } single;
};

// The largest window the kernel takes. Up to kLargestSmallRegion the window
// sums of the values and of their squares fit 32 bits. Above it the sums of
// the squares Q need more, and the kernel keeps them modulo 2^32. Up to
// kLargestSpreadRegion that is enough: D = 255 S - Q, the sum of v (255 - v)
// over the window, is at most 127 * 128 = 16256 for each of its A pixels,
// and 16256 A < 2^32 up to 514 a side (16256 * 514^2 = 4294770176), so
// D = (255 S - Q) mod 2^32 exactly and Q = 255 S - D. Above it Q of one
// pixel in eight is carried exactly along the scanline, and the others'
// follow from it and their Q mod 2^32 (SquareAnchor in
// scanline_kernel.inc), which holds up to kLargestSingleRegion = 4096 a
// side; so does S < 255 * 2^24 < 2^32 for the values, and the window's
// area, at most 2^24, is then exact in single precision too. Above 4096 a
// side both S and Q of every pixel are carried exactly from the pixel
// before (ExactSums in scanline_kernel.inc): from pixel to pixel, and from
// scanline to scanline at pixel 0, either changes by one column's or one
// scanline's sum entering and one leaving, at most 65025 region_size, which
// is below 2^31 up to 33025 a side (65025 * 33025 = 2147450625), so the
// signed difference of their values modulo 2^32 is the true change. Each
// column sum, at most 65025 * 33025 < 2^32, is exact modulo 2^32 too.
constexpr int64_t kLargestKernelRegion = 33025;
constexpr int64_t kLargestSingleRegion = 4096;
constexpr int64_t kLargestSpreadRegion = 514;

// Whether the kernel carries exact sums of squares along the scanline
// (static for the reason PrefixSumsStride is, below).
static inline bool CarriesSquareSums(int64_t region_size) {
  return region_size > kLargestSpreadRegion;
}

// The scratch of DecideBandWith32BitSums: two scanlines of prefix sums of the
// edge-extended column sums (width + region_size + 8 each, so that the last
// group of eight pixels reads initialised sums), each rounded up to a whole number of cache lines
// and placed so that its sum window_offset + 1, where the running sums along a scanline start,
// begins one; and one output scanline. For region_size 1 to kLargestKernelRegion. PrefixSumsStride
// is static, a copy in each file: the AVX2 build calls it too, and an out-of-line copy of that
// build must not serve the others.
constexpr size_t kCacheLineBytes = 64;
static inline size_t PrefixSumsStride(uint32_t width, int32_t region_size) {
  size_t sums_per_line = kCacheLineBytes / sizeof(uint32_t);
  size_t length = size_t{width} + static_cast<uint32_t>(region_size) + 8;
  return (length + sums_per_line - 1) / sums_per_line * sums_per_line;
}
inline size_t ScratchBytesWith32BitSums(uint32_t width, int32_t region_size) {
  return kCacheLineBytes + PrefixSumsStride(width, region_size) * 2 * sizeof(uint32_t) +
         (size_t{width} + 7) / 8;
}

// Decides scanlines first..end - 1, the last first, and hands each to the
// sink. region_size 1 to kLargestKernelRegion; scratch holds
// ScratchBytesWith32BitSums bytes, aligned as malloc aligns. With continuing,
// the scratch holds what the call for the band just above (first = this
// end) left in it, for the same job, and the sums go on from there instead
// of being summed afresh from the window's scanlines.
namespace baseline_kernel {
void DecideBandWith32BitSums(const ScanlineJob& job, uint32_t first, uint32_t end, bool continuing,
                             void* scratch);
}
namespace avx2_kernel {
void DecideBandWith32BitSums(const ScanlineJob& job, uint32_t first, uint32_t end, bool continuing,
                             void* scratch);
}

#endif  // DORVIK_THRESHOLD_SCANLINE_KERNEL_H_
