// The reference definitions of the window statistics and the decision.
#include "support/reference.h"

#include <cmath>
#include <limits>

namespace {

// Works out window sums over an 8-bit bitmap, turns them into a mean and variance, and decides
// from those whether each pixel is black or white. ReferenceBinarize drives this per pixel: both
// statistics go through SumOf to ReferenceWindowSum, and ReferenceIsWhite applies the bounds and
// the threshold. Window positions outside the image read the nearest edge pixel.
// ReferenceRemoveSpecks can then edit the resulting vector in place, while OutputBitIsWhite reads
// a packed 1-bit bitmap instead.
int64_t Clamp(int64_t position, int64_t length) {
  if (position < 0) return 0;
  if (position > length - 1) return length - 1;
  return position;
}

// How many of the positions first..last read index `target` once clamped,
// counted from the three cases: inside, at the low edge, at the high edge.
int64_t PositionsReading(int64_t target, int64_t first, int64_t last, int64_t length) {
  // With one index, both edges are the same and every position reads it; the high-edge case below
  // would otherwise overwrite the low-edge count.
  if (length == 1) return last - first + 1;
  int64_t count = 0;
  if (target > 0 && target < length - 1) count = (first <= target && target <= last) ? 1 : 0;
  if (target == 0) {
    // Positions first..min(last, 0) all clamp to 0: for -2..3 that is -2, -1 and 0, so 3.
    int64_t top = last < 0 ? last : 0;
    count = top >= first ? top - first + 1 : 0;
  }
  if (target == length - 1) {
    // Mirror of the low edge: with length 10 and positions 7..12, positions 9 to 12 read index 9,
    // so 4.
    int64_t bottom = first > length - 1 ? first : length - 1;
    count = last >= bottom ? last - bottom + 1 : 0;
  }
  return count;
}

}  // namespace

ReferenceSum ReferenceWindowSum(const uint8_t* bits, uint32_t width, uint32_t height,
                                uint32_t pitch, int64_t region_size, uint32_t x, uint32_t y,
                                int power, bool centred) {
  // An even centred window reaches one further after the pixel than before it: size 4 covers x - 1
  // to x + 2.
  int64_t before = centred ? (region_size - 1) / 2 : 1;
  auto term = [&](int64_t column, int64_t scanline) -> ReferenceSum {
    ReferenceSum value = bits[scanline * pitch + column];
    return power == 1 ? value : value * value;
  };
  ReferenceSum sum = 0;
  // Both paths give the same sum; the second costs one step per image pixel, however large the
  // window.
  if (region_size <= 64) {
    for (int64_t i = 0; i < region_size; ++i) {
      for (int64_t j = 0; j < region_size; ++j) {
        sum += term(Clamp(int64_t{x} - before + j, width), Clamp(int64_t{y} - before + i, height));
      }
    }
    return sum;
  }
  for (int64_t r = 0; r < height; ++r) {
    int64_t row_count =
        PositionsReading(r, int64_t{y} - before, int64_t{y} - before + region_size - 1, height);
    for (int64_t c = 0; c < width; ++c) {
      int64_t column_count =
          PositionsReading(c, int64_t{x} - before, int64_t{x} - before + region_size - 1, width);
      // A pixel read by 3 rows and 4 columns of positions counts 12 times. The factors are widened
      // first, since a region near 2^31 pushes the sum past 64 bits.
      sum += static_cast<ReferenceSum>(row_count) * static_cast<ReferenceSum>(column_count) *
             term(c, r);
    }
  }
  return sum;
}

static ReferenceSum SumOf(FIBITMAP* source, int64_t region_size, uint32_t x, uint32_t y, int power,
                          bool centred) {
  return ReferenceWindowSum(FreeImage_GetBits(source), FreeImage_GetWidth(source),
                            FreeImage_GetHeight(source), FreeImage_GetPitch(source), region_size, x,
                            y, power, centred);
}

double ReferenceMean(FIBITMAP* source, int64_t region_size, uint32_t x, uint32_t y, bool centred) {
  if (region_size <= 0) return std::numeric_limits<double>::quiet_NaN();
  double area = static_cast<double>(static_cast<ReferenceSum>(region_size) * region_size);
  return static_cast<double>(SumOf(source, region_size, x, y, 1, centred)) / area;
}

double ReferenceVariance(FIBITMAP* source, int64_t region_size, uint32_t x, uint32_t y,
                         bool centred) {
  if (region_size <= 0) return std::numeric_limits<double>::quiet_NaN();
  double area = static_cast<double>(static_cast<ReferenceSum>(region_size) * region_size);
  double mean = ReferenceMean(source, region_size, x, y, centred);
  double mean_of_squares = static_cast<double>(SumOf(source, region_size, x, y, 2, centred)) / area;
  double square_of_mean = mean * mean;
  return mean_of_squares - square_of_mean;
}

bool ReferenceIsWhite(int32_t pixel, double mean, double variance, double sensitivity,
                      int32_t lower_bound, int32_t upper_bound) {
  // The lower bound is tested first, so it wins if the bounds cross. Pixels equal to a bound go on
  // to the threshold.
  if (pixel < lower_bound) return false;
  if (pixel > upper_bound) return true;
  // The low 8 bits of the truncated mean, taken as a residue modulo 256.
  double m = 0;
  if (std::isfinite(mean)) {
    // fmod keeps the sign of its argument, hence the correction: 300.7 gives 44, and -1.5 gives
    // -1, then 255.
    m = std::fmod(std::trunc(mean), 256.0);
    if (m < 0) m += 256.0;
  }
  double deviation = std::sqrt(variance);
  double scaled = deviation * sensitivity;
  double sum = scaled + m;
  int64_t threshold;
  // A NaN variance, as from region_size <= 0, ends here, and threshold 0 makes any non-negative
  // pixel white.
  if (std::isnan(sum)) {
    threshold = 0;
  } else if (sum >= 2147483647.0) {
    threshold = INT32_MAX;
  } else if (sum <= -2147483648.0) {
    threshold = INT32_MIN;
  } else {
    threshold = static_cast<int64_t>(std::trunc(sum));
  }
  // A pixel equal to the threshold is white. Mean 120.9, variance 400 and sensitivity 0.5 give 20
  // * 0.5 + 120 = 130, so 129 is black and 130 white.
  return !(pixel < threshold);
}

std::vector<bool> ReferenceBinarize(FIBITMAP* source, int32_t region_size, double sensitivity,
                                    int32_t lower_bound, int32_t upper_bound, bool centred) {
  uint32_t width = FreeImage_GetWidth(source), height = FreeImage_GetHeight(source);
  const uint8_t* bits = FreeImage_GetBits(source);
  uint32_t pitch = FreeImage_GetPitch(source);
  std::vector<bool> white(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      int32_t pixel = bits[size_t{y} * pitch + x];
      // Skips the costly sums; the zeros passed instead are not used, because ReferenceIsWhite
      // returns on the same bounds first.
      bool decided_by_bound = pixel < lower_bound || pixel > upper_bound;
      double mean = decided_by_bound ? 0 : ReferenceMean(source, region_size, x, y, centred);
      double variance =
          decided_by_bound ? 0 : ReferenceVariance(source, region_size, x, y, centred);
      white[size_t{y} * width + x] =
          ReferenceIsWhite(pixel, mean, variance, sensitivity, lower_bound, upper_bound);
    }
  }
  return white;
}

void ReferenceRemoveSpecks(std::vector<bool>* white, uint32_t width, uint32_t height,
                           uint64_t largest_area) {
  std::vector<bool> seen(white->size(), false);
  for (size_t seed = 0; seed < white->size(); ++seed) {
    if ((*white)[seed] || seen[seed]) continue;
    std::vector<size_t> component, pending = {seed};
    // Marked when queued, not when popped, so no pixel enters the component twice and inflates its
    // size.
    seen[seed] = true;
    while (!pending.empty()) {
      size_t at = pending.back();
      pending.pop_back();
      component.push_back(at);
      int64_t x = static_cast<int64_t>(at % width), y = static_cast<int64_t>(at / width);
      for (int64_t dy = -1; dy <= 1; ++dy) {
        for (int64_t dx = -1; dx <= 1; ++dx) {
          int64_t nx = x + dx, ny = y + dy;
          // Without this check, a step left from column 0 would land on the end of the previous
          // scanline.
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          size_t next = static_cast<size_t>(ny) * width + static_cast<size_t>(nx);
          if (!(*white)[next] && !seen[next]) {
            seen[next] = true;
            pending.push_back(next);
          }
        }
      }
    }
    // A larger component stays black, and its seen marks keep later seeds from filling it again.
    if (component.size() > largest_area) continue;
    for (size_t at : component) (*white)[at] = true;
  }
}

bool OutputBitIsWhite(FIBITMAP* output, uint32_t x, uint32_t y) {
  const uint8_t* scanline = FreeImage_GetBits(output) + size_t{y} * FreeImage_GetPitch(output);
  // The leftmost pixel is the high bit: x = 10 reads byte 1 with mask 0x20.
  return (scanline[x / 8] & (0x80u >> (x % 8))) != 0;
}
