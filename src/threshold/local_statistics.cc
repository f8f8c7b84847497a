// ComputeLocalMean and ComputeLocalVariance: the window statistics of a whole
// image, written into caller-provided maps.
#include <cmath>
#include <limits>

#include "threshold/threshold.h"
#include "threshold/threshold_rules.h"
#include "threshold/window_placement.h"
#include "threshold/window_sums.h"

namespace {

GreyView GreyViewOf(FIBITMAP* source) {
  GreyView image;
  image.width = FreeImage_GetWidth(source);
  image.height = FreeImage_GetHeight(source);
  image.stride = FreeImage_GetPitch(source);
  image.first_scanline = FreeImage_GetBits(source);
  return image;
}

// Visits every pixel's window sums, with the running kernel where its scratch
// can be allocated and with the direct sum otherwise, so that nothing fails.
// visit(index, value_sum, square_sum) receives the sums as integers of one of
// two widths; index is y * width + x.
template <typename Visitor>
void VisitEveryWindow(const GreyView& image, int64_t region_size, int64_t offset, Visitor visit) {
  size_t width = image.width;
  bool visited = VisitWindowSums(image, region_size, offset, 0, image.height,
                                 [&](uint32_t y, const auto* value_sums, const auto* square_sums) {
                                   for (size_t x = 0; x < width; ++x) {
                                     visit(y * width + x, value_sums[x], square_sums[x]);
                                   }
                                 });
  if (visited) return;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      WideSum value_sum, square_sum;
      SumWindowDirect(image, region_size, offset, x, y, &value_sum, &square_sum);
      visit(y * width + x, value_sum, square_sum);
    }
  }
}

// Fills map[index] = statistic(index, value_sum, square_sum) for every pixel;
// an empty window gives NaN everywhere, zero divided by zero.
template <typename Statistic>
void FillMap(FIBITMAP* source, int32_t region_size, WindowPlacement placement, double* map,
             Statistic statistic) {
  GreyView image = GreyViewOf(source);
  size_t count = size_t{image.width} * image.height;
  if (region_size <= 0) {
    std::fill(map, map + count, std::numeric_limits<double>::quiet_NaN());
  } else if (count > 0) {
    VisitEveryWindow(image, region_size, WindowOffset(region_size, placement),
                     [&](size_t index, auto value_sum, auto square_sum) {
                       map[index] = statistic(index, value_sum, square_sum);
                     });
  }
}

}  // namespace

void ComputeLocalMean(FIBITMAP* source, int32_t region_size, double* mean_map,
                      WindowPlacement placement) {
  double area = WindowArea(region_size);
  FillMap(source, region_size, placement, mean_map,
          [&](size_t, auto value_sum, auto) { return WindowMean(value_sum, area); });
}

void ComputeLocalVariance(FIBITMAP* source, int32_t region_size, const double* mean_map,
                          double* variance_map, WindowPlacement placement) {
  double area = WindowArea(region_size);
  FillMap(source, region_size, placement, variance_map, [&](size_t index, auto, auto square_sum) {
    return WindowVariance(square_sum, area, mean_map[index]);
  });
}
