// DotsPerInch and KnownResolution: one rounding for both, so that a
// resolution in dots per metre and the same one in dots per inch agree.
#include "threshold/resolution.h"

#include <cmath>

namespace {

constexpr double kInchesPerMeter = 0.0254;
constexpr double kFewestDotsPerInch = 50;
constexpr double kMostDotsPerInch = 4800;
constexpr double kFreeImageDefaultDotsPerInch = 72;

// Half up, as 0.5 + x truncated; x is finite and at least 0.
double WholeDotsPerInch(double dpi) { return std::floor(0.5 + dpi); }

bool IsKnown(double whole_dpi) {
  return whole_dpi >= kFewestDotsPerInch && whole_dpi <= kMostDotsPerInch &&
         whole_dpi != kFreeImageDefaultDotsPerInch;
}

}  // namespace

double DotsPerInch(uint32_t dots_per_meter) {
  return WholeDotsPerInch(kInchesPerMeter * dots_per_meter);
}

Resolution KnownResolution(double dpi_x, double dpi_y) {
  if (!std::isfinite(dpi_x) || !std::isfinite(dpi_y) || dpi_x < 0 || dpi_y < 0) return {0, 0};
  Resolution whole{WholeDotsPerInch(dpi_x), WholeDotsPerInch(dpi_y)};
  if (!IsKnown(whole.x) || !IsKnown(whole.y)) return {0, 0};
  return whole;
}
