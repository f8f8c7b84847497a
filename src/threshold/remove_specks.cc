// RemoveSpecks: the small 8-connected black components of a 1-bit page turn
// white. The page's black runs are joined scanline to scanline by union-find,
// each component's area summed at its root, and the runs of the small ones
// set white.
#include "threshold/remove_specks.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

template <typename T>
std::unique_ptr<T[], FreeDeleter> AllocateArray(size_t count) {
  return std::unique_ptr<T[], FreeDeleter>(static_cast<T*>(std::malloc(count * sizeof(T) + 1)));
}

// Pixels x to x + 63 of row, pixel x in the top bit, a set bit black;
// pixels at or beyond width read as white.
uint64_t BlackBits(const uint8_t* row, uint32_t width, uint32_t x) {
  uint64_t white = 0;
  uint32_t bytes = width - x >= 64 ? 8 : (width - x + 7) / 8;
  for (uint32_t k = 0; k < 8; ++k) white = white << 8 | (k < bytes ? row[x / 8 + k] : 0xFFu);
  if (width - x < 64) white |= ~uint64_t{0} >> (width - x);
  return ~white;
}

// Calls found(start, end) for each black run of the width pixels of row,
// end one past its last pixel, 64 pixels at a time: a step for each run,
// not for each pixel.
template <typename Found>
void ForEachBlackRun(const uint8_t* row, uint32_t width, Found found) {
  bool in_run = false;
  uint32_t start = 0;
  for (uint32_t x = 0; x < width; x += 64) {
    uint64_t black = BlackBits(row, width, x);
    uint32_t bit = 0;
    while (bit < 64) {
      // What follows bit in the word, of the kind that would end the present state.
      uint64_t ahead = (in_run ? ~black : black) << bit;
      if (ahead == 0) break;
      bit += static_cast<uint32_t>(__builtin_clzll(ahead));
      if (in_run) found(start, x + bit);
      start = x + bit;
      in_run = !in_run;
    }
  }
  if (in_run) found(start, width);
}

// Sets pixels start to end - 1 of row white.
void SetWhite(uint8_t* row, uint32_t start, uint32_t end) {
  uint32_t x = start;
  for (; x < end && x % 8 != 0; ++x)
    row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
  for (; x + 8 <= end; x += 8) row[x / 8] = 0xFF;
  for (; x < end; ++x) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
}

uint32_t FindRoot(uint32_t* parent, uint32_t run) {
  while (parent[run] != run) {
    parent[run] = parent[parent[run]];
    run = parent[run];
  }
  return run;
}

}  // namespace

bool RemoveSpecks(uint8_t* rows, size_t row_bytes, uint32_t width, uint32_t height,
                  uint32_t largest_area) {
  if (largest_area == 0 || width == 0 || height == 0) return true;
  auto row = [&](uint32_t y) { return rows + size_t{y} * row_bytes; };
  uint64_t run_count = 0;
  for (uint32_t y = 0; y < height; ++y) {
    ForEachBlackRun(row(y), width, [&](uint32_t, uint32_t) { ++run_count; });
  }
  if (run_count >= UINT32_MAX) return false;
  auto first_run = AllocateArray<uint32_t>(size_t{height} + 1);
  auto starts = AllocateArray<uint32_t>(run_count);
  auto ends = AllocateArray<uint32_t>(run_count);
  auto parent = AllocateArray<uint32_t>(run_count);
  auto area = AllocateArray<uint64_t>(run_count);  // each root's, its component's
  if (!first_run || !starts || !ends || !parent || !area) return false;
  uint32_t count = 0;
  for (uint32_t y = 0; y < height; ++y) {
    first_run[y] = count;
    ForEachBlackRun(row(y), width, [&](uint32_t start, uint32_t end) {
      starts[count] = start;
      ends[count] = end;
      parent[count] = count;
      area[count] = end - start;
      ++count;
    });
  }
  first_run[height] = count;
  auto join = [&](uint32_t a, uint32_t b) {
    a = FindRoot(parent.get(), a);
    b = FindRoot(parent.get(), b);
    if (a == b) return;
    if (b < a) std::swap(a, b);
    parent[b] = a;
    area[a] += area[b];
  };
  // Runs of neighbouring scanlines touch, diagonals included, when each
  // starts no later than the other ends.
  for (uint32_t y = 1; y < height; ++y) {
    uint32_t above = first_run[y - 1], above_end = first_run[y];
    for (uint32_t run = first_run[y]; run < first_run[y + 1]; ++run) {
      while (above < above_end && ends[above] < starts[run]) ++above;
      for (uint32_t other = above; other < above_end && starts[other] <= ends[run]; ++other) {
        join(run, other);
      }
    }
  }
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* pixels = row(y);
    for (uint32_t run = first_run[y]; run < first_run[y + 1]; ++run) {
      if (area[FindRoot(parent.get(), run)] <= largest_area)
        SetWhite(pixels, starts[run], ends[run]);
    }
  }
  return true;
}
