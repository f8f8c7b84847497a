// Megapixels per second of the binarisation kernel on an in-memory page, for
// window sizes 3, 15, 51 and 181, on one thread and on every usable CPU.
#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <random>

#include "threshold/binarize_bands.h"

namespace {

FIBITMAP* MakePage(int width, int height) {
  FIBITMAP* page = FreeImage_Allocate(width, height, 8);
  std::mt19937 random(1);
  for (int y = 0; y < height; ++y) {
    BYTE* scanline = FreeImage_GetScanLine(page, y);
    for (int x = 0; x < width; ++x) {
      scanline[x] = static_cast<BYTE>(200 - (x * y) / (width * height / 60) - random() % 40);
    }
  }
  return page;
}

void BinarizeBenchmark(benchmark::State& state) {
  static FIBITMAP* page = MakePage(2480, 3508);  // A4 at 300 dpi
  int32_t region_size = static_cast<int32_t>(state.range(0));
  unsigned threads = state.range(1) == 0 ? UsableCpuCount() : 1;
  for (auto _ : state) {
    FIBITMAP* output = BinarizeLocalInBands(page, region_size, -0.2, 0, 255, threads, 0);
    benchmark::DoNotOptimize(output);
    FreeImage_Unload(output);
  }
  double pixels = 2480.0 * 3508.0;
  state.counters["Mpixel/s"] =
      benchmark::Counter(pixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
}

}  // namespace

// Second argument: 1 for one thread, 0 for all usable CPUs.
BENCHMARK(BinarizeBenchmark)
    ->ArgsProduct({{3, 15, 51, 181}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
