// Megapixels per second of the binarization kernel on an in-memory page, for
// window sizes 3 to 9001, on either side of 256, of 514 and of 4096, on one thread and on every
// usable CPU, on each kernel path, for a noisy page and a clean one; and on one thread for a
// real page, the file named by DORVIK_KERNEL_PAGE, converted to grey by FreeImage.
#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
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

// The page named by DORVIK_KERNEL_PAGE in grey, one byte a pixel, its
// scanlines in FreeImage's order, which is all the same to the kernel's speed;
// empty when there is none or it cannot be read. Synthetic pages mislead in places: the clean one's
// paper is a single value, which real paper never is.
struct RealPage {
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
};
RealPage LoadRealPage() {
  RealPage page;
  const char* name = std::getenv("DORVIK_KERNEL_PAGE");
  if (name == nullptr) return page;
  using Bitmap = std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)>;
  Bitmap loaded(FreeImage_Load(FreeImage_GetFileType(name, 0), name, 0), FreeImage_Unload);
  if (loaded == nullptr) return page;
  Bitmap grey(FreeImage_ConvertToGreyscale(loaded.get()), FreeImage_Unload);
  if (grey == nullptr) return page;
  page.width = FreeImage_GetWidth(grey.get());
  page.height = FreeImage_GetHeight(grey.get());
  page.pixels.resize(size_t{page.width} * page.height);
  for (uint32_t y = 0; y < page.height; ++y) {
    std::memcpy(page.pixels.data() + size_t{y} * page.width,
                FreeImage_GetScanLine(grey.get(), static_cast<int>(y)), page.width);
  }
  return page;
}

void DiscardScanline(void*, uint32_t, const uint8_t*) {}

void RealPageBenchmark(benchmark::State& state) {
  static const RealPage page = LoadRealPage();
  if (page.pixels.empty()) {
    state.SkipWithError("DORVIK_KERNEL_PAGE names no readable page");
    return;
  }
  int32_t region_size = static_cast<int32_t>(state.range(0));
  KernelPath path = state.range(1) == 0 ? KernelPath::kBest : KernelPath::kBaseline;
  for (auto _ : state) {
    bool done = BinarizePixels({page.pixels.data(), page.width, page.width, page.height},
                               {{region_size, -0.2, 0, 255}}, 1, path, DiscardScanline, nullptr);
    benchmark::DoNotOptimize(done);
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(static_cast<double>(page.width) * page.height * state.iterations() / 1e6,
                         benchmark::Counter::kIsRate);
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

// Second argument: 0 for the best kernel path of this CPU, 1 for the baseline.
BENCHMARK(RealPageBenchmark)
    ->ArgsProduct({{15, 51, 101, 181, 255, 261, 1001}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
