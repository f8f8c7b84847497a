// The cost of choosing the parameters from the page against the cost of the
// thresholding it serves, on an A4 page at 600 dpi: the choice on one thread,
// the thresholding with the chosen parameters on one thread and on all.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "threshold/binarize_bands.h"
#include "threshold/binarize_pixels.h"
#include "threshold/choose_parameters.h"
#include "threshold/thread_budget.h"

namespace {

constexpr uint32_t kWidth = 4960, kHeight = 7016;  // A4 at 600 dpi

// Lines of upright strokes 8 pixels wide on unevenly lit, noisy paper.
const std::vector<uint8_t>& Page() {
  static const std::vector<uint8_t> page = [] {
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight);
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 6.0);
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        double paper = 225.0 - 60.0 * x / kWidth;
        bool ink = y % 100 > 30 && y % 100 < 70 && x % 24 < 8 && (x / 120) % 6 != 5 && x > 300 &&
                   x < kWidth - 300;
        double value = (ink ? 35.0 : paper) + noise(random);
        pixels[size_t{y} * kWidth + x] = static_cast<uint8_t>(value < 0     ? 0
                                                              : value > 255 ? 255
                                                                            : value);
      }
    }
    return pixels;
  }();
  return page;
}

void ChooseBenchmark(benchmark::State& state) {
  const std::vector<uint8_t>& page = Page();
  for (auto _ : state) {
    ThresholdParameters chosen =
        ChooseThresholdParameters({page.data(), kWidth, kWidth, kHeight}, 600, 600);
    benchmark::DoNotOptimize(chosen);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

void Discard(void*, uint32_t, const uint8_t* bits) { benchmark::DoNotOptimize(bits[0]); }

void BinarizeChosenBenchmark(benchmark::State& state) {
  const std::vector<uint8_t>& page = Page();
  ThresholdParameters chosen =
      ChooseThresholdParameters({page.data(), kWidth, kWidth, kHeight}, 600, 600);
  unsigned threads = state.range(0) == 0 ? UsableCpuCount() : 1;
  for (auto _ : state) {
    bool done = BinarizePixels({page.data(), kWidth, kWidth, kHeight}, {chosen}, threads,
                               KernelPath::kBest, Discard, nullptr);
    if (!done) state.SkipWithError("out of memory");
  }
  state.SetLabel(FormatThresholdParameters(chosen) +
                 (threads == 1 ? ", one thread" : ", all CPUs"));
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

}  // namespace

BENCHMARK(ChooseBenchmark)->Unit(benchmark::kMillisecond);
BENCHMARK(BinarizeChosenBenchmark)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
