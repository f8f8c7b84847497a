// RemoveSpecks: the small 8-connected black components of a 1-bit page turn
// white. The page's black runs are joined scanline to scanline by union-find,
// each component's area summed at its root, and the runs of the small ones
// set white.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "threshold/threshold.h"

namespace {

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

template <typename T>
std::unique_ptr<T[], FreeDeleter> AllocateArray(size_t count) {
  return std::unique_ptr<T[], FreeDeleter>(static_cast<T*>(std::malloc(count * sizeof(T) + 1)));
}

bool IsBlack(const uint8_t* row, uint32_t x) { return ((row[x / 8] >> (7 - x % 8)) & 1) == 0; }

// Calls found(start, end) for each black run of the width pixels of row,
// end one past its last pixel. Whole white bytes are skipped at once.
template <typename Found>
void ForEachBlackRun(const uint8_t* row, uint32_t width, Found found) {
  uint32_t x = 0;
  while (x < width) {
    if (x % 8 == 0 && row[x / 8] == 0xFF) {
      x += 8;
      continue;
    }
    if (!IsBlack(row, x)) {
      ++x;
      continue;
    }
    uint32_t start = x;
    while (x < width && IsBlack(row, x)) ++x;
    found(start, x);
  }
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
      if (area[FindRoot(parent.get(), run)] > largest_area) continue;
      for (uint32_t x = starts[run]; x < ends[run]; ++x) {
        pixels[x / 8] = static_cast<uint8_t>(pixels[x / 8] | (0x80u >> (x % 8)));
      }
    }
  }
  return true;
}
