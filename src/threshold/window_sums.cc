// The running-sum kernel behind every window statistic, and the direct
// per-window sum that replaces it when no scratch memory is available.
#include "threshold/window_sums.h"

#include <algorithm>

namespace {

int64_t ClampIndex(int64_t index, int64_t length) {
  return std::min(std::max(index, int64_t{0}), length - 1);
}

const uint8_t* Scanline(const GreyView& image, int64_t y) {
  return image.first_scanline + static_cast<ptrdiff_t>(y) * image.stride;
}

// Adds weight times each value of one scanline, and of its square, to the
// column sums. weight is at most region_size, so weight * 65025 fits.
template <typename Column>
void AddScanline(const uint8_t* __restrict scanline, uint32_t width, Column weight,
                 Column* __restrict value_columns, Column* __restrict square_columns) {
  if (weight == 1) {
    // Every scanline of a window but those beyond an edge: no multiplication
    // by the weight, and the square of a byte in 16 bits, which vectorises.
    for (uint32_t c = 0; c < width; ++c) {
      uint16_t value = scanline[c];
      value_columns[c] += value;
      square_columns[c] += static_cast<uint16_t>(value * value);
    }
    return;
  }
  for (uint32_t c = 0; c < width; ++c) {
    Column value = scanline[c];
    value_columns[c] += weight * value;
    square_columns[c] += weight * (value * value);
  }
}

// Adds one scanline's values and squares to the column sums and takes
// another's away. The pointers never alias, which lets the compiler use
// vector instructions.
template <typename Column>
void ReplaceScanline(const uint8_t* __restrict entering, const uint8_t* __restrict leaving,
                     uint32_t width, Column* __restrict value_columns,
                     Column* __restrict square_columns) {
  for (uint32_t c = 0; c < width; ++c) {
    Column in = entering[c], out = leaving[c];
    value_columns[c] += in - out;
    square_columns[c] += in * in - out * out;
  }
}

}  // namespace

int64_t ClampedWeight(int64_t index, int64_t first, int64_t last, int64_t length) {
  // The positions that read `index` form one interval: just `index` itself,
  // extended to minus infinity for index 0 and to plus infinity for the last.
  int64_t reads_from = index == 0 ? first : index;
  int64_t reads_to = index == length - 1 ? last : index;
  int64_t count = std::min(reads_to, last) - std::max(reads_from, first) + 1;
  return std::max(count, int64_t{0});
}

void SumWindowDirect(const GreyView& image, int64_t region_size, int64_t offset, uint32_t x,
                     uint32_t y, WideSum* value_sum, WideSum* square_sum) {
  int64_t first_column = int64_t{x} - offset, last_column = first_column + region_size - 1;
  int64_t first_scanline = int64_t{y} - offset, last_scanline = first_scanline + region_size - 1;
  WideSum values = 0, squares = 0;
  for (int64_t r = ClampIndex(first_scanline, image.height);
       r <= ClampIndex(last_scanline, image.height); ++r) {
    const uint8_t* scanline = Scanline(image, r);
    WideSum row_values = 0, row_squares = 0;
    for (int64_t c = ClampIndex(first_column, image.width);
         c <= ClampIndex(last_column, image.width); ++c) {
      uint64_t weight = ClampedWeight(c, first_column, last_column, image.width);
      uint64_t value = scanline[c];
      row_values += weight * value;
      row_squares += weight * (value * value);
    }
    WideSum weight = ClampedWeight(r, first_scanline, last_scanline, image.height);
    values += weight * row_values;
    squares += weight * row_squares;
  }
  *value_sum = values;
  *square_sum = squares;
}

template <typename Column>
void StartColumnSums(const GreyView& image, int64_t region_size, int64_t offset, uint32_t y,
                     Column* value_columns, Column* square_columns) {
  std::fill(value_columns, value_columns + image.width, Column{0});
  std::fill(square_columns, square_columns + image.width, Column{0});
  // Each distinct scanline of the window once, weighted by how many window
  // scanlines read it: the cost is min(region_size, height) scanlines.
  int64_t first = int64_t{y} - offset, last = first + region_size - 1;
  for (int64_t r = ClampIndex(first, image.height); r <= ClampIndex(last, image.height); ++r) {
    Column weight = static_cast<Column>(ClampedWeight(r, first, last, image.height));
    AddScanline(Scanline(image, r), image.width, weight, value_columns, square_columns);
  }
}

template <typename Column>
void AdvanceColumnSums(const GreyView& image, int64_t region_size, int64_t offset, uint32_t y,
                       Column* value_columns, Column* square_columns) {
  int64_t first = int64_t{y} - offset;
  ReplaceScanline(Scanline(image, ClampIndex(first + region_size - 1, image.height)),
                  Scanline(image, ClampIndex(first - 1, image.height)), image.width, value_columns,
                  square_columns);
}

template <typename Column, typename Sum>
void SumAlongScanline(const Column* value_columns, const Column* square_columns, uint32_t width,
                      int64_t region_size, int64_t offset, Sum* value_windows,
                      Sum* square_windows) {
  int64_t length = width;
  int64_t first = -offset, last = first + region_size - 1;
  // Pixel 0's window: every distinct column it reads once, then what the
  // edge columns are read beyond that (column 0 once for each position
  // before it). The plain loop keeps the cost of this start low.
  int64_t last_read = ClampIndex(last, length);
  Sum values = 0, squares = 0;
  for (int64_t c = 0; c <= last_read; ++c) {
    values += value_columns[c];
    squares += square_columns[c];
  }
  auto add_extra_reads = [&](int64_t c) {
    Sum extra = static_cast<Sum>(ClampedWeight(c, first, last, length) - 1);
    values += extra * value_columns[c];
    squares += extra * square_columns[c];
  };
  add_extra_reads(0);
  if (length > 1 && last_read == length - 1) add_extra_reads(length - 1);
  value_windows[0] = values;
  square_windows[0] = squares;
  // From pixel x - 1 to x, column x - offset + region_size - 1 enters the
  // window and column x - offset - 1 leaves it, each after the edge rule.
  // Between x = offset + 1 and length - region_size + offset neither needs
  // it; that middle stretch, most of the scanline for the usual sizes, runs
  // without clamping. The two running sums advance in one loop, as two
  // independent chains of additions.
  auto step = [&](int64_t x, int64_t entering, int64_t leaving) {
    values += value_columns[entering];
    values -= value_columns[leaving];
    squares += square_columns[entering];
    squares -= square_columns[leaving];
    value_windows[x] = values;
    square_windows[x] = squares;
  };
  int64_t ahead = region_size - 1 - offset, behind = offset + 1;
  int64_t plain_from = std::min<int64_t>(behind, length);
  int64_t plain_to = std::max(plain_from, std::min(length, length - ahead));
  for (int64_t x = 1; x < plain_from; ++x) {
    step(x, ClampIndex(x + ahead, length), ClampIndex(x - behind, length));
  }
  for (int64_t x = plain_from; x < plain_to; ++x) step(x, x + ahead, x - behind);
  for (int64_t x = plain_to; x < length; ++x) {
    step(x, ClampIndex(x + ahead, length), ClampIndex(x - behind, length));
  }
}

size_t WindowSumsScratchBytes(uint32_t width, int64_t region_size) {
  size_t per_column = 0;
  switch (SumWidthFor(region_size)) {
    case SumWidth::k32:
      per_column = sizeof(uint32_t) * 2;
      break;
    case SumWidth::k64:
      per_column = sizeof(uint64_t) * 2;
      break;
    case SumWidth::k128:
      per_column = sizeof(uint64_t) + sizeof(WideSum);
      break;
  }
  return size_t{width} * 2 * per_column;
}

template void StartColumnSums(const GreyView&, int64_t, int64_t, uint32_t, uint32_t*, uint32_t*);
template void StartColumnSums(const GreyView&, int64_t, int64_t, uint32_t, uint64_t*, uint64_t*);
template void AdvanceColumnSums(const GreyView&, int64_t, int64_t, uint32_t, uint32_t*, uint32_t*);
template void AdvanceColumnSums(const GreyView&, int64_t, int64_t, uint32_t, uint64_t*, uint64_t*);
template void SumAlongScanline(const uint32_t*, const uint32_t*, uint32_t, int64_t, int64_t,
                               uint32_t*, uint32_t*);
template void SumAlongScanline(const uint64_t*, const uint64_t*, uint32_t, int64_t, int64_t,
                               uint64_t*, uint64_t*);
template void SumAlongScanline(const uint64_t*, const uint64_t*, uint32_t, int64_t, int64_t,
                               WideSum*, WideSum*);
