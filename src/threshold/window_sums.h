// Window sums of the pixel values and of their squares, computed scanline by
// scanline with running sums so that the cost per pixel does not depend on the
// window size. Both statistics functions and the binarization are built on this
// one kernel; the direct per-window sum is kept as the fallback for when the
// kernel's scratch memory cannot be had.
//
// Exactness: every sum is an exact unsigned integer. The running sums add the
// entering column or scanline and subtract the leaving one; unsigned arithmetic
// wraps, but the true result is never negative and always fits, so the result
// is the same integer that summing the window afresh gives.
#ifndef DORVIK_THRESHOLD_WINDOW_SUMS_H_
#define DORVIK_THRESHOLD_WINDOW_SUMS_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "threshold/grey_view.h"

// A window sum of squares is at most region_size^2 * 255^2, a column sum
// region_size * 255^2. Up to region_size 256 both fit 32 bits, up to
// 2^32 / 255 = 16843009 64 bits; larger windows sum in 128 bits. The narrowest
// type that fits is used: it halves the memory traffic of the common sizes.
__extension__ typedef unsigned __int128 WideSum;
constexpr int64_t kLargestSmallRegion = 256;
constexpr int64_t kLargestNarrowRegion = 16843009;

// Column sums and window sums of 32 bits; 64 bits; 64-bit columns and
// 128-bit windows.
enum class SumWidth { k32, k64, k128 };

// The one place that decides how wide the sums of a window size are: the
// choice of kernel and the size of its scratch both follow from it.
constexpr SumWidth SumWidthFor(int64_t region_size) {
  return region_size <= kLargestSmallRegion    ? SumWidth::k32
         : region_size <= kLargestNarrowRegion ? SumWidth::k64
                                               : SumWidth::k128;
}

// The window of pixel (x, y) starts `offset` columns and `offset` scanlines
// before it (WindowOffset: 1, or (region_size - 1) / 2 for a centred window),
// so that it covers columns x - offset to x - offset + region_size - 1 and the
// same of scanlines. 0 <= offset < region_size.

// How many of the window positions first..last (first <= last) the edge rule
// maps onto position `index` of an axis of `length` positions: everything
// before 0 reads 0, everything after length - 1 reads length - 1.
int64_t ClampedWeight(int64_t index, int64_t first, int64_t last, int64_t length);

// The window sums of one pixel, summed directly over the distinct pixels of its
// window with their edge weights. Needs no memory; costs up to
// min(region_size, width) * min(region_size, height) reads. region_size >= 1.
void SumWindowDirect(const GreyView& image, int64_t region_size, int64_t offset, uint32_t x,
                     uint32_t y, WideSum* value_sum, WideSum* square_sum);

// Column sums of the window scanlines of output scanline y: for each column c,
// the sum over the region_size window scanlines y - offset .. y - offset +
// region_size - 1 of the value (value_columns) and its square (square_columns)
// at column c.
template <typename Column>
void StartColumnSums(const GreyView& image, int64_t region_size, int64_t offset, uint32_t y,
                     Column* value_columns, Column* square_columns);

// Moves column sums from output scanline y - 1 to y: one scanline enters at
// the bottom of the window and one leaves at the top.
template <typename Column>
void AdvanceColumnSums(const GreyView& image, int64_t region_size, int64_t offset, uint32_t y,
                       Column* value_columns, Column* square_columns);

// From the column sums of one output scanline, the window sums of every pixel
// of it: value_windows[x] sums value_columns x - offset .. x - offset +
// region_size - 1 after the edge rule, and square_windows[x] the same of
// square_columns. Instantiated for the three pairs of column and window sum
// types.
template <typename Column, typename Sum>
void SumAlongScanline(const Column* value_columns, const Column* square_columns, uint32_t width,
                      int64_t region_size, int64_t offset, Sum* value_windows, Sum* square_windows);

// One band of output scanlines over caller-provided scratch: column_sums holds
// 2 * width entries, window_sums 2 * width.
template <typename Column, typename Sum, typename Visitor>
void VisitBandWithScratch(const GreyView& image, int64_t region_size, int64_t offset,
                          uint32_t first_scanline, uint32_t end_scanline, Column* column_sums,
                          Sum* window_sums, Visitor& visit) {
  Column* value_columns = column_sums;
  Column* square_columns = column_sums + image.width;
  Sum* value_windows = window_sums;
  Sum* square_windows = window_sums + image.width;
  for (uint32_t y = first_scanline; y < end_scanline; ++y) {
    if (y == first_scanline) {
      StartColumnSums(image, region_size, offset, y, value_columns, square_columns);
    } else {
      AdvanceColumnSums(image, region_size, offset, y, value_columns, square_columns);
    }
    SumAlongScanline(value_columns, square_columns, image.width, region_size, offset, value_windows,
                     square_windows);
    visit(y, static_cast<const Sum*>(value_windows), static_cast<const Sum*>(square_windows));
  }
}

// The same over scratch laid out for one choice of the sum types: the window
// sums first (the wider type, so that both stay aligned), then the column sums.
template <typename Column, typename Sum, typename Visitor>
void VisitBandIn(void* scratch, const GreyView& image, int64_t region_size, int64_t offset,
                 uint32_t first_scanline, uint32_t end_scanline, Visitor& visit) {
  Sum* window_sums = static_cast<Sum*>(scratch);
  Column* column_sums = reinterpret_cast<Column*>(window_sums + size_t{image.width} * 2);
  VisitBandWithScratch(image, region_size, offset, first_scanline, end_scanline, column_sums,
                       window_sums, visit);
}

// The bytes of scratch that VisitWindowSumsWith needs for this width and
// window size: two scanlines of column sums and two of window sums.
size_t WindowSumsScratchBytes(uint32_t width, int64_t region_size);

// Calls visit(y, value_sums, square_sums) for each output scanline y from
// first_scanline to end_scanline - 1 in order, where value_sums[x] and
// square_sums[x] are the window sums of pixel (x, y), as `const uint32_t*`,
// `const uint64_t*` or `const WideSum*` depending on the window size.
// region_size >= 1; scratch holds WindowSumsScratchBytes bytes, aligned as
// malloc aligns.
template <typename Visitor>
void VisitWindowSumsWith(void* scratch, const GreyView& image, int64_t region_size, int64_t offset,
                         uint32_t first_scanline, uint32_t end_scanline, Visitor&& visit) {
  switch (SumWidthFor(region_size)) {
    case SumWidth::k32:
      VisitBandIn<uint32_t, uint32_t>(scratch, image, region_size, offset, first_scanline,
                                      end_scanline, visit);
      return;
    case SumWidth::k64:
      VisitBandIn<uint64_t, uint64_t>(scratch, image, region_size, offset, first_scanline,
                                      end_scanline, visit);
      return;
    case SumWidth::k128:
      VisitBandIn<uint64_t, WideSum>(scratch, image, region_size, offset, first_scanline,
                                     end_scanline, visit);
  }
}

// The same with scratch of its own. Returns false, having visited nothing,
// when the scratch cannot be allocated.
template <typename Visitor>
bool VisitWindowSums(const GreyView& image, int64_t region_size, int64_t offset,
                     uint32_t first_scanline, uint32_t end_scanline, Visitor&& visit) {
  void* scratch = std::malloc(WindowSumsScratchBytes(image.width, region_size));
  if (scratch == nullptr) return false;
  VisitWindowSumsWith(scratch, image, region_size, offset, first_scanline, end_scanline, visit);
  std::free(scratch);
  return true;
}

#endif  // DORVIK_THRESHOLD_WINDOW_SUMS_H_
