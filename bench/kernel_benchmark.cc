// Megapixels per second of the binarisation kernel on an in-memory page, for
// window sizes 3, 15, 51 and 181, on one thread and on every usable CPU.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "threshold/binarize_bands.h"
#include "threshold/threshold.h"

namespace {

constexpr uint32_t kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi

std::vector<uint8_t> MakePage() {
  std::vector<uint8_t> page(size_t{kWidth} * kHeight);
  std::mt19937 random(1);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      page[size_t{y} * kWidth + x] =
          static_cast<uint8_t>(200 - (x * y) / (kWidth * kHeight / 60) - random() % 40);
    }
  }
  return page;
}

// What a caller does with each scanline at the least: copies it out.
void CopyScanline(void* context, uint32_t y, const uint8_t* bits) {
  std::memcpy(static_cast<uint8_t*>(context) + size_t{y} * ((kWidth + 7) / 8), bits,
              (kWidth + 7) / 8);
}

void BinarizeBenchmark(benchmark::State& state) {
  static const std::vector<uint8_t> page = MakePage();
  std::vector<uint8_t> output(size_t{(kWidth + 7) / 8} * kHeight);
  int32_t region_size = static_cast<int32_t>(state.range(0));
  unsigned threads = state.range(1) == 0 ? UsableCpuCount() : 1;
  KernelPath path = state.range(2) == 0 ? KernelPath::kBest : KernelPath::kBaseline;
  for (auto _ : state) {
    bool done = BinarizePixels(page.data(), kWidth, kWidth, kHeight, region_size, -0.2, 0, 255,
                               threads, path, CopyScanline, output.data());
    benchmark::DoNotOptimize(done);
    benchmark::ClobberMemory();
  }
  double pixels = double{kWidth} * kHeight;
  state.counters["Mpixel/s"] =
      benchmark::Counter(pixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
}

}  // namespace

// Second argument: 1 for one thread, 0 for all usable CPUs; third: 0 for the
// best kernel path of this CPU, 1 for the baseline.
BENCHMARK(BinarizeBenchmark)
    ->ArgsProduct({{3, 15, 51, 181}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
