// The local threshold T from a mean, a variance and the sensitivity, with the
// worked rows of the decision table and the saturation of extreme sums.
#include "threshold/threshold_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kInfinity = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

struct ThresholdCase {
  double mean;
  double variance;
  double sensitivity;
  int32_t threshold;
};

TEST(LocalThreshold, FollowsTheWorkedTable) {
  const ThresholdCase cases[] = {
      {100.9, 100, 0.5, 105},   // 10 * 0.5 + 100
      {100.9, 100, -0.25, 97},  // 97.5 truncated
      {100.9, 0, 123.0, 100},   // zero variance: the integer part of the mean
      {100.9, 0, -1e300, 100},  // ... for every finite sensitivity
      {1.0, 100, -0.5, -4},     // every pixel white
      {50.0, -1e-12, 0.3, 0},   // a negative variance gives NaN, so 0
      {50.0, kNan, 0.3, 0},     // NaN variance
      {kNan, kNan, 0.3, 0},     // an empty window
      {-3.0, 0, 0, 253},        // a negative mean wraps in 8 bits
      {256.7, 0, 0, 0},         // and so does one beyond 255
      {kInfinity, 0, 0, 0},     // an infinite mean counts as 0
      {1e300, 0, 0, 0},         // a huge mean has low 8 bits 0
      {10.0, 0, kInfinity, 0},  // 0 * inf is NaN
      {10.0, 1, kInfinity, INT32_MAX},
      {10.0, 1, -kInfinity, INT32_MIN},
      {10.0, 1, 3e9, INT32_MAX},  // finite but beyond 32 bits: saturates
      {10.0, 1, -3e9, INT32_MIN},
      {0.0, 1, 2147483647.0, INT32_MAX},
      {0.0, 1, 2147483648.0, INT32_MAX},
      {0.0, 1, -2147483648.0, INT32_MIN},
      {0.0, 1, -2147483647.5, -2147483647},
      {7.0, 4, 0.5, 8},                       // a sum that is a whole number
      {0.0, 4, std::nextafter(0.5, 0.0), 0},  // a sum just below 1
      {7.0, 4, std::nextafter(0.5, 0.0), 8},  // 7 + (1 - 2^-53) rounds to 8
  };
  for (const ThresholdCase& c : cases) {
    EXPECT_EQ(LocalThreshold(c.mean, c.variance, c.sensitivity), c.threshold)
        << "mean " << c.mean << " variance " << c.variance << " sensitivity " << c.sensitivity;
  }
}

TEST(IsBlackPixel, BoundsDecideFirstAndAreExclusive) {
  struct BoundCase {
    int32_t pixel, lower_bound, upper_bound, threshold;
    bool black;
  };
  const BoundCase cases[] = {
      {10, 11, 255, -100, true},  // below the lower bound: black whatever T
      {11, 11, 255, 12, true},    // equal to the lower bound: T decides
      {11, 11, 255, 11, false},
      {200, 0, 199, 1000, false},   // above the upper bound: white whatever T
      {199, 0, 199, 1000, true},    // equal to the upper bound: T decides
      {100, 150, 50, 0, true},      // crossed bounds: below the lower one is black
      {160, 150, 50, 1000, false},  // ... everything else white
      {0, 256, 255, 0, true},       // a lower bound above 255: all black
      {255, 0, -1, 1000, false},    // an upper bound below 0: all white
  };
  for (const BoundCase& c : cases) {
    EXPECT_EQ(IsBlackPixel(c.pixel, c.lower_bound, c.upper_bound, c.threshold), c.black)
        << c.pixel << " in " << c.lower_bound << ".." << c.upper_bound << " T " << c.threshold;
  }
}

}  // namespace
