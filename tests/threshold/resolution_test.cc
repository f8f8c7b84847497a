// The resolution's rule on a table of cases: dots per metre to whole dots per
// inch, and which resolutions count as unknown. bindings/python/tests/
// parameters_test.py checks the same table through dorvik.known_resolution.
#include "threshold/resolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(DotsPerInch, WholeDotsPerInchRoundedHalfUp) {
  struct Case {
    uint32_t dots_per_meter;
    double dpi;
  };
  // 2835 and 2834 dots per metre are 72.009 and 71.98 dpi; 11811, 23622 and
  // 47244 just below 300, 600 and 1200; 2854 is 72.49 and 2855 is 72.517.
  const Case kCases[] = {{0, 0},       {19, 0},      {20, 1},       {2834, 72},
                         {2835, 72},   {2854, 72},   {2855, 73},    {5906, 150},
                         {11811, 300}, {23622, 600}, {47244, 1200}, {4294967295u, 109092169}};
  for (const Case& c : kCases) EXPECT_EQ(DotsPerInch(c.dots_per_meter), c.dpi) << c.dots_per_meter;
}

TEST(KnownResolution, SeventyTwoAndImplausibleResolutionsAreUnknown) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double dpi_x, dpi_y;
    double known_x, known_y;  // 0, 0: unknown
  };
  const Case kCases[] = {
      {0, 0, 0, 0},
      {72, 72, 0, 0},
      {71.99, 71.99, 0, 0},
      {2835 * 0.0254, 2835 * 0.0254, 0, 0},  // 72.009: a PNG with FreeImage's default
      {2834 * 0.0254, 2834 * 0.0254, 0, 0},
      {71.5, 71.5, 0, 0},
      {72.5, 72.5, 73, 73},
      {300, 300, 300, 300},
      {600, 600, 600, 600},
      {1200, 1200, 1200, 1200},
      {600, 1200, 600, 1200},
      {1200, 300, 1200, 300},
      {11811 * 0.0254, 5906 * 0.0254, 300, 150},
      {300, 72, 0, 0},  // one side unknown: the page's resolution is
      {0, 300, 0, 0},
      {49.49, 300, 0, 0},
      {49.5, 49.5, 50, 50},
      {4800.49, 4800.49, 4800, 4800},
      {4800.5, 300, 0, 0},
      {-300, 300, 0, 0},
      {kNan, 300, 0, 0},
      {300, kNan, 0, 0},
      {kInfinity, kInfinity, 0, 0},
      {300, -kInfinity, 0, 0},
      {std::numeric_limits<double>::max(), 300, 0, 0},
  };
  for (const Case& c : kCases) {
    Resolution known = KnownResolution(c.dpi_x, c.dpi_y);
    EXPECT_EQ(known.x, c.known_x) << c.dpi_x << " x " << c.dpi_y;
    EXPECT_EQ(known.y, c.known_y) << c.dpi_x << " x " << c.dpi_y;
  }
}

// What the command reads (dots per metre) and what PIL reports for the same
// PNG (dots per metre times 0.0254) are taken alike.
TEST(KnownResolution, AgreesWithDotsPerInchOnEveryResolutionOfAFile) {
  for (uint32_t dots_per_meter = 0; dots_per_meter < 200000; ++dots_per_meter) {
    double from_file = DotsPerInch(dots_per_meter);
    Resolution known = KnownResolution(from_file, from_file);
    Resolution as_pil_reads = KnownResolution(dots_per_meter * 0.0254, dots_per_meter * 0.0254);
    ASSERT_EQ(known.x, as_pil_reads.x) << dots_per_meter;
  }
}

}  // namespace
