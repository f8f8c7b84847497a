// The arithmetic that turns window sums into a mean, a variance and a local
// threshold, and the decision of one pixel. Shared by the statistics functions
// and the binarization so that both round exactly alike: every operation is
// one IEEE double operation, rounded on its own (the build forbids contraction
// into fused multiply-adds).
#ifndef DORVIK_THRESHOLD_THRESHOLD_RULES_H_
#define DORVIK_THRESHOLD_THRESHOLD_RULES_H_

#include <cmath>
#include <cstdint>

#include "threshold/window_placement.h"

// How many columns, and as many scanlines, before its pixel a window starts.
inline int64_t WindowOffset(int64_t region_size, WindowPlacement placement) {
  if (placement == WindowPlacement::kOneBefore || region_size <= 0) return 1;
  return (region_size - 1) / 2;
}

// region_size squared as a double: the divisor of every window. 0 for an
// empty window, whose statistics are then 0 / 0.
inline double WindowArea(int32_t region_size) {
  if (region_size <= 0) return 0.0;
  uint64_t side = static_cast<uint64_t>(region_size);
  return static_cast<double>(side * side);
}

template <typename Sum>
inline double WindowMean(Sum value_sum, double area) {
  return static_cast<double>(value_sum) / area;
}

// The mean of the squares less the square of the stored mean; the mean is the
// double WindowMean gave, not recomputed, so that the variance depends on the
// mean exactly as it was stored.
template <typename Sum>
inline double WindowVariance(Sum square_sum, double area, double mean) {
  double mean_of_squares = static_cast<double>(square_sum) / area;
  double square_of_mean = mean * mean;
  return mean_of_squares - square_of_mean;
}

// The integer part of the mean, of which only the low 8 bits count (a mean of
// -3 gives 253). NaN and infinities give 0, and so does any magnitude of 2^63
// or more: such a double is a multiple of 2^11, whose low 8 bits are 0.
inline uint32_t MeanIntegerPart(double mean) {
  if (!(std::fabs(mean) < 9223372036854775808.0)) return 0;
  return static_cast<uint8_t>(static_cast<int64_t>(mean));
}

// A threshold sum truncated toward zero to 32 bits. NaN gives 0; beyond the
// range it saturates, so that +inf or 2^31 and more give INT32_MAX (every
// pixel between the bounds black) and -inf or less than -2^31 INT32_MIN.
inline int32_t TruncateThreshold(double sum) {
  if (std::isnan(sum)) return 0;
  if (sum >= 2147483648.0) return INT32_MAX;
  if (sum <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(sum);
}

// T = trunc(sqrt(variance) * sensitivity + trunc(mean)). A negative or NaN
// variance makes the sum NaN, so T is 0.
inline int32_t LocalThreshold(double mean, double variance, double sensitivity) {
  double deviation = std::sqrt(variance);
  double scaled = deviation * sensitivity;
  double sum = scaled + static_cast<double>(MeanIntegerPart(mean));
  return TruncateThreshold(sum);
}

// The two global bounds decide first, the lower one first; then the local
// threshold. Written without branches: the threshold of every pixel is
// computed anyway, so that the loop that does it has no branches either.
inline bool IsBlackPixel(int32_t pixel, int32_t lower_bound, int32_t upper_bound,
                         int32_t threshold) {
  return (pixel < lower_bound) | ((pixel <= upper_bound) & (pixel < threshold));
}

#endif  // DORVIK_THRESHOLD_THRESHOLD_RULES_H_
