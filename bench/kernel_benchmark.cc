// Megapixels per second of the binarization kernel on an in-memory page, for
// window sizes 3 to 9001, on either side of 256, of 514 and of 4096, on one thread and on every
// usable CPU, on each kernel path, for a noisy page and a clean one.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "threshold/binarize_bands.h"
#include "threshold/binarize_pixels.h"
#include "threshold/thread_budget.h"

namespace {

constexpr uint32_t kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi

// Uneven light and independent noise of up to 40 levels on every pixel.
std::vector<uint8_t> MakeNoisyPage() {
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

// Even white paper and lines of dark glyph-like blocks, no noise: most
// windows hold a single value.
std::vector<uint8_t> MakeCleanPage() {
  std::vector<uint8_t> page(size_t{kWidth} * kHeight, 245);
  for (uint32_t y = 0; y < kHeight; ++y) {
    uint32_t line = y % 40;
    if (y < 150 || y > kHeight - 150 || line < 12 || line > 28) continue;
    for (uint32_t x = 150; x < kWidth - 150; ++x) {
      if ((x / 17) % 5 != 4 && x % 17 < 3 + (x / 17) % 9) page[size_t{y} * kWidth + x] = 30;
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
  static const std::vector<uint8_t> noisy_page = MakeNoisyPage();
  static const std::vector<uint8_t> clean_page = MakeCleanPage();
  const std::vector<uint8_t>& page = state.range(3) == 0 ? noisy_page : clean_page;
  std::vector<uint8_t> output(size_t{(kWidth + 7) / 8} * kHeight);
  int32_t region_size = static_cast<int32_t>(state.range(0));
  unsigned threads = state.range(1) == 0 ? UsableCpuCount() : 1;
  KernelPath path = state.range(2) == 0 ? KernelPath::kBest : KernelPath::kBaseline;
  for (auto _ : state) {
    bool done =
        BinarizePixels({page.data(), kWidth, kWidth, kHeight}, {{region_size, -0.2, 0, 255}},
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
// best kernel path of this CPU, 1 for the baseline; fourth: 0 for the noisy
// page, 1 for the clean one.
BENCHMARK(BinarizeBenchmark)
    ->ArgsProduct({{3, 15, 51, 181, 255, 257, 261, 511, 515, 1001, 2049, 4095, 4097, 5001, 9001},
                   {1, 0},
                   {0, 1},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
