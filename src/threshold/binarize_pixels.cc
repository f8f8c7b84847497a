// BinarizePixels: decides every pixel band by band of scanlines, each band on
// its own thread with its own running sums, so that scratch memory grows with
// the width and not the area, and the window statistics never exist as
// whole-image maps. Each finished scanline goes to the caller's sink.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "threshold/binarize_bands.h"
#include "threshold/scanline_kernel.h"
#include "threshold/threshold.h"
#include "threshold/threshold_rules.h"
#include "threshold/window_sums.h"

namespace {

// What every worker reads; each worker hands the scanlines of its own bands to
// the sink.
struct BinarizeJob {
  ScanlineJob scanlines;
  bool use_avx2;
  uint32_t band_height;
  uint32_t band_count;
  unsigned worker_count;
};

// Worker k decides bands k, k + workers, k + 2 * workers, ... with its own
// scratch (WorkerScratchBytes).
struct WorkerSlot {
  BinarizeJob* job;
  unsigned index;
  void* scratch;
};

// More threads than this would only share the bands more thinly.
constexpr unsigned kMaxWorkers = 256;

size_t OutputScanlineBytes(uint32_t width) { return (size_t{width} + 7) / 8; }

// True when the window has sums and they fit 32 bits: the scanline kernel's
// case (whose 32-bit indices need the width below 2^31 as well). Everything
// else takes the general path below.
bool UsesScanlineKernel(uint32_t width, int32_t region_size) {
  return region_size >= 1 && SumWidthFor(region_size) == SumWidth::k32 && width < (1u << 31);
}

// The general path's window sums, rounded up so that what follows stays
// aligned.
size_t WindowScratchBytes(const ScanlineJob& job) {
  size_t bytes =
      job.region_size <= 0 ? 0 : WindowSumsScratchBytes(job.image.width, job.region_size);
  return (bytes + 15) / 16 * 16;
}

// One worker's scratch, for whichever path its window size takes.
size_t WorkerScratchBytes(const ScanlineJob& job) {
  if (UsesScanlineKernel(job.image.width, job.region_size)) {
    return ScratchBytesWith32BitSums(job.image.width, job.region_size);
  }
  return WindowScratchBytes(job) + sizeof(int32_t) * size_t{job.image.width} +
         OutputScanlineBytes(job.image.width);
}

bool CpuHasAvx2() {
#if defined(DORVIK_AVX2_KERNEL)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// Writes the bit of each pixel x of one output scanline, set for white, the
// leftmost pixel in the most significant bit, eight pixels to a byte store,
// and the bits beyond the width in the last byte clear.
template <typename IsWhitePixel>
void PackScanline(uint32_t width, uint8_t* output, IsWhitePixel is_white) {
  for (uint32_t b = 0; b < OutputScanlineBytes(width); ++b) {
    unsigned byte = 0;
    for (uint32_t x = b * 8; x < b * 8 + 8; ++x) {
      byte = (byte << 1) | (x < width && is_white(x) ? 1u : 0u);
    }
    output[b] = static_cast<uint8_t>(byte);
  }
}

// Decides one scanline from the local threshold of each of its pixels and
// hands it to the sink.
void DecideScanline(const ScanlineJob& job, uint32_t y, const int32_t* thresholds,
                    uint8_t* output) {
  const uint8_t* pixels = job.image.bits + static_cast<ptrdiff_t>(y) * job.image.stride;
  PackScanline(job.image.width, output, [&](uint32_t x) {
    return !IsBlackPixel(pixels[x], job.lower_bound, job.upper_bound, thresholds[x]);
  });
  job.sink(job.context, y, output);
}

// The local threshold of every pixel of a scanline from its window sums, one
// by one: the path of the windows that the scanline kernel does not take.
template <typename Sum>
void ComputeThresholds(const Sum* value_sums, const Sum* square_sums, uint32_t width, double area,
                       double sensitivity, int32_t* thresholds) {
  for (uint32_t x = 0; x < width; ++x) {
    double mean = WindowMean(value_sums[x], area);
    double variance = WindowVariance(square_sums[x], area, mean);
    thresholds[x] = LocalThreshold(mean, variance, sensitivity);
  }
}

// Decides scanlines first..end - 1 on the general path: an empty window, or
// sums wider than 32 bits.
void DecideBandInGeneral(const ScanlineJob& job, uint32_t first, uint32_t end, void* scratch) {
  uint32_t width = job.image.width;
  int32_t* thresholds =
      reinterpret_cast<int32_t*>(static_cast<char*>(scratch) + WindowScratchBytes(job));
  uint8_t* output = reinterpret_cast<uint8_t*>(thresholds + width);
  if (job.region_size <= 0) {
    // An empty window has NaN statistics, hence the same threshold everywhere.
    double not_a_number = std::numeric_limits<double>::quiet_NaN();
    std::fill(thresholds, thresholds + width,
              LocalThreshold(not_a_number, not_a_number, job.sensitivity));
    for (uint32_t y = first; y < end; ++y) DecideScanline(job, y, thresholds, output);
    return;
  }
  double area = WindowArea(job.region_size);
  VisitWindowSumsWith(scratch, job.image, job.region_size, first, end,
                      [&](uint32_t y, const auto* value_sums, const auto* square_sums) {
                        ComputeThresholds(value_sums, square_sums, width, area, job.sensitivity,
                                          thresholds);
                        DecideScanline(job, y, thresholds, output);
                      });
}

void DecideBand(const BinarizeJob& job, uint32_t first, uint32_t end, void* scratch) {
  if (!UsesScanlineKernel(job.scanlines.image.width, job.scanlines.region_size)) {
    DecideBandInGeneral(job.scanlines, first, end, scratch);
  } else if (job.use_avx2) {
#if defined(DORVIK_AVX2_KERNEL)
    avx2_kernel::DecideBandWith32BitSums(job.scanlines, first, end, scratch);
#endif
  } else {
    baseline_kernel::DecideBandWith32BitSums(job.scanlines, first, end, scratch);
  }
}

void* RunWorker(void* argument) {
  const WorkerSlot& slot = *static_cast<const WorkerSlot*>(argument);
  const BinarizeJob& job = *slot.job;
  for (uint32_t band = slot.index; band < job.band_count; band += job.worker_count) {
    uint32_t first = band * job.band_height;
    uint32_t end =
        std::min<uint64_t>(uint64_t{first} + job.band_height, job.scanlines.image.height);
    DecideBand(job, first, end, slot.scratch);
  }
  return nullptr;
}

// Runs every worker, worker 0 on the calling thread. All scratch is taken
// here, before any thread starts: as many workers run as got their scratch,
// and a worker whose thread cannot be started runs on the calling thread
// afterwards, so the bands are all decided whatever the system grants.
// False only when not even one worker's scratch could be had.
bool RunWorkers(BinarizeJob& job) {
  WorkerSlot slots[kMaxWorkers];
  pthread_t threads[kMaxWorkers];
  bool started[kMaxWorkers] = {};
  size_t scratch_bytes = WorkerScratchBytes(job.scanlines);
  unsigned workers = 0;
  while (workers < std::min(job.worker_count, kMaxWorkers)) {
    void* scratch = std::malloc(scratch_bytes);
    if (scratch == nullptr) break;
    slots[workers] = {&job, workers, scratch};
    ++workers;
  }
  if (workers == 0) return false;
  job.worker_count = workers;
  for (unsigned k = 1; k < workers; ++k) {
    started[k] = pthread_create(&threads[k], nullptr, RunWorker, &slots[k]) == 0;
  }
  RunWorker(&slots[0]);
  for (unsigned k = 1; k < workers; ++k) {
    if (started[k]) {
      pthread_join(threads[k], nullptr);
    } else {
      RunWorker(&slots[k]);
    }
  }
  for (unsigned k = 0; k < workers; ++k) std::free(slots[k].scratch);
  return true;
}

}  // namespace

unsigned UsableCpuCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof(cpus), &cpus) != 0) return 1;
  int count = CPU_COUNT(&cpus);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

bool BinarizePixelsInBands(const uint8_t* first_scanline, ptrdiff_t stride, uint32_t width,
                           uint32_t height, int32_t region_size, double sensitivity,
                           int32_t lower_bound, int32_t upper_bound, unsigned worker_count,
                           uint32_t band_height, KernelPath path, ScanlineSink sink,
                           void* context) {
  if (width == 0 || height == 0) return true;
  if (worker_count == 0) worker_count = 1;
  if (band_height == 0) {
    band_height = static_cast<uint32_t>((uint64_t{height} + worker_count - 1) / worker_count);
  }
  BinarizeJob job;
  job.scanlines = {{first_scanline, width, height, stride},
                   region_size,
                   sensitivity,
                   lower_bound,
                   upper_bound,
                   sink,
                   context};
  job.use_avx2 = path == KernelPath::kBest && CpuHasAvx2();
  job.band_height = band_height;
  job.band_count = static_cast<uint32_t>((uint64_t{height} + band_height - 1) / band_height);
  job.worker_count = std::max(1u, std::min(worker_count, job.band_count));
  return RunWorkers(job);
}

bool BinarizePixels(const uint8_t* first_scanline, ptrdiff_t stride, uint32_t width,
                    uint32_t height, int32_t region_size, double sensitivity, int32_t lower_bound,
                    int32_t upper_bound, unsigned thread_count, KernelPath path, ScanlineSink sink,
                    void* context) {
  if (thread_count == 0) thread_count = UsableCpuCount();
  // A thread is worth starting only for this many pixels or more: below it,
  // starting the thread and faulting in its scratch costs about what it saves.
  constexpr uint64_t kPixelsPerThread = uint64_t{1} << 18;
  uint64_t pixels = uint64_t{width} * height;
  unsigned workers = static_cast<unsigned>(
      std::max<uint64_t>(1, std::min<uint64_t>(thread_count, pixels / kPixelsPerThread)));
  return BinarizePixelsInBands(first_scanline, stride, width, height, region_size, sensitivity,
                               lower_bound, upper_bound, workers, 0, path, sink, context);
}
