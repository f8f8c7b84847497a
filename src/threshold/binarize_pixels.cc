// BinarizePixels and the binarize stream: every pixel decided band by band
// of scanlines, each band with its own running sums, so that scratch memory
// grows with the width and not the area, and the window statistics never
// exist as whole-image maps. The bands are taken from the top of the picture
// (its last scanline) down and shared among threads, each band begun as soon
// as the scanlines its windows read are there: all at once for a picture in
// memory, one group after another for one that is arriving. Each finished
// scanline goes to the caller's sink.
#include "threshold/binarize_pixels.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include "threshold/binarize_bands.h"
#include "threshold/binarize_stream.h"
#include "threshold/scanline_kernel.h"
#include "threshold/thread_budget.h"
#include "threshold/threshold_rules.h"
#include "threshold/window_placement.h"
#include "threshold/window_sums.h"

namespace {

// More threads than this would only share the bands more thinly.
constexpr unsigned kMaxWorkers = 256;

// The fewest scanlines in a band of an arriving picture.
constexpr uint32_t kMinStreamBand = 64;

size_t OutputScanlineBytes(uint32_t width) { return (size_t{width} + 7) / 8; }

// True when the window has sums and the scanline kernel takes its size (and
// its 32-bit indices the width). Everything else takes the general path
// below.
bool UsesScanlineKernel(uint32_t width, int32_t region_size) {
  return region_size >= 1 && region_size <= kLargestKernelRegion && width < (1u << 31);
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
  const uint8_t* pixels = job.image.first_scanline + static_cast<ptrdiff_t>(y) * job.image.stride;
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
// a window or a width that the scanline kernel does not take.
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
  VisitWindowSumsWith(scratch, job.image, job.region_size, job.window_offset, first, end,
                      [&](uint32_t y, const auto* value_sums, const auto* square_sums) {
                        ComputeThresholds(value_sums, square_sums, width, area, job.sensitivity,
                                          thresholds);
                        DecideScanline(job, y, thresholds, output);
                      });
}

// continuing: the scratch holds what deciding the band just above left.
void DecideBand(const ScanlineJob& job, bool use_avx2, uint32_t first, uint32_t end,
                bool continuing, void* scratch) {
  if (!UsesScanlineKernel(job.image.width, job.region_size)) {
    DecideBandInGeneral(job, first, end, scratch);
  } else if (use_avx2) {
#if defined(DORVIK_AVX2_KERNEL)
    avx2_kernel::DecideBandWith32BitSums(job, first, end, continuing, scratch);
#endif
  } else {
    baseline_kernel::DecideBandWith32BitSums(job, first, end, continuing, scratch);
  }
}

// A thread's share of the bands: k, k + workers, k + 2 * workers, ...
// counted from the top, with scratch of its own (WorkerScratchBytes).
// continuing: its scratch holds what deciding the band above next_band
// left, as when a single worker takes every band in turn, so that the next
// one need not sum its windows' scanlines afresh.
struct WorkerSlot {
  BinarizeStream* stream;
  uint32_t next_band;
  void* scratch;
  bool continuing;
};

}  // namespace

struct BinarizeStream {
  ScanlineJob job;
  bool use_avx2;
  uint32_t band_height;
  uint32_t band_count;
  // How many scanlines above a band's last one are read while deciding it:
  // the window of scanline y reaches y - offset + region_size - 1, the pixel
  // itself y; a single worker, which goes on from the band above, moves the
  // window of the band's last scanline down from one scanline higher.
  uint32_t reach_up;
  unsigned worker_count;
  WorkerSlot slots[kMaxWorkers];
  pthread_t threads[kMaxWorkers];
  bool started[kMaxWorkers];

  pthread_mutex_t lock;
  pthread_cond_t arrival;
  // Guarded by lock:
  uint32_t lowest_arrived;  // scanlines lowest_arrived to height - 1 are there
  bool cancelled;
  uint8_t* band_done;           // band_count flags
  uint32_t topmost_unfinished;  // the first band, from the top, not yet done
};

namespace {

// Band b from the top: scanlines first to end - 1.
void BandScanlines(const BinarizeStream& stream, uint32_t band, uint32_t* first, uint32_t* end) {
  uint64_t above = uint64_t{band} * stream.band_height;
  *end = static_cast<uint32_t>(stream.job.image.height - above);
  *first = *end > stream.band_height ? *end - stream.band_height : 0;
}

// The window of the band's first scanline reaches window_offset scanlines
// below it.
uint32_t LowestScanlineRead(const BinarizeStream& stream, uint32_t first) {
  uint32_t offset = stream.job.window_offset;
  return first > offset ? first - offset : 0;
}

// Scanlines from here up are read by no band that is still to be decided;
// every one once all are done.
uint32_t FirstUnreadScanline(const BinarizeStream& stream) {
  if (stream.topmost_unfinished >= stream.band_count) return 0;
  uint32_t first, end;
  BandScanlines(stream, stream.topmost_unfinished, &first, &end);
  return static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{end} + stream.reach_up, stream.job.image.height));
}

// Decides the slot's bands in turn, each once its scanlines are there. When
// one is not there yet: waits for it, or with wait false returns. Returns
// at once when the stream is cancelled.
void DecideReadyBands(WorkerSlot& slot, bool wait) {
  BinarizeStream& stream = *slot.stream;
  while (slot.next_band < stream.band_count) {
    uint32_t first, end;
    BandScanlines(stream, slot.next_band, &first, &end);
    pthread_mutex_lock(&stream.lock);
    uint32_t lowest_read = LowestScanlineRead(stream, first);
    while (!stream.cancelled && stream.lowest_arrived > lowest_read && wait) {
      pthread_cond_wait(&stream.arrival, &stream.lock);
    }
    bool ready = !stream.cancelled && stream.lowest_arrived <= lowest_read;
    pthread_mutex_unlock(&stream.lock);
    if (!ready) return;
    DecideBand(stream.job, stream.use_avx2, first, end, slot.continuing, slot.scratch);
    slot.continuing = stream.worker_count == 1;
    pthread_mutex_lock(&stream.lock);
    stream.band_done[slot.next_band] = 1;
    while (stream.topmost_unfinished < stream.band_count &&
           stream.band_done[stream.topmost_unfinished] != 0) {
      ++stream.topmost_unfinished;
    }
    pthread_mutex_unlock(&stream.lock);
    slot.next_band += stream.worker_count;
  }
}

void* RunWorker(void* argument) {
  DecideReadyBands(*static_cast<WorkerSlot*>(argument), true);
  return nullptr;
}

void FreeStream(BinarizeStream* stream) {
  for (unsigned k = 0; k < stream->worker_count; ++k) std::free(stream->slots[k].scratch);
  std::free(stream->band_done);
  pthread_cond_destroy(&stream->arrival);
  pthread_mutex_destroy(&stream->lock);
  delete stream;
}

// Takes every worker's scratch before any thread starts: as many workers run
// as got theirs. Worker 0 is the calling thread's, which decides its bands
// between the arrivals it reports (measured quicker on one, two and fifteen
// cores than a thread of its own for every worker while the caller only
// receives), and so is any worker whose thread cannot be started, so that
// the bands are all decided whatever the system grants. Null only when not
// even one worker's scratch could be had.
BinarizeStream* StartStream(const ScanlineJob& job, KernelPath path, unsigned worker_count,
                            uint32_t band_height, uint32_t lowest_arrived) {
  auto* stream = new (std::nothrow) BinarizeStream();
  if (stream == nullptr) return nullptr;
  uint32_t height = job.image.height;
  stream->job = job;
  stream->use_avx2 = path == KernelPath::kBest && CpuHasAvx2();
  if (worker_count == 0) worker_count = 1;
  if (band_height == 0) {
    band_height = static_cast<uint32_t>((uint64_t{height} + worker_count - 1) / worker_count);
  }
  stream->band_height = std::max(band_height, 1u);
  stream->band_count = height == 0
                           ? 0
                           : static_cast<uint32_t>((uint64_t{height} + stream->band_height - 1) /
                                                   stream->band_height);
  stream->lowest_arrived = lowest_arrived;
  pthread_mutex_init(&stream->lock, nullptr);
  pthread_cond_init(&stream->arrival, nullptr);
  stream->band_done = static_cast<uint8_t*>(std::calloc(std::max(stream->band_count, 1u), 1));
  unsigned wanted = std::max(1u, std::min({worker_count, kMaxWorkers, stream->band_count}));
  size_t scratch_bytes = WorkerScratchBytes(job);
  while (stream->band_done != nullptr && stream->worker_count < wanted) {
    void* scratch = std::malloc(scratch_bytes);
    if (scratch == nullptr) break;
    stream->slots[stream->worker_count] = {stream, stream->worker_count, scratch, false};
    ++stream->worker_count;
  }
  if (stream->worker_count == 0) {
    FreeStream(stream);
    return nullptr;
  }
  int64_t window_reach = int64_t{job.region_size} - 1 - job.window_offset;
  if (stream->worker_count == 1) ++window_reach;
  stream->reach_up = static_cast<uint32_t>(std::max<int64_t>(window_reach, 0));
  for (unsigned k = 1; k < stream->worker_count; ++k) {
    stream->started[k] =
        pthread_create(&stream->threads[k], nullptr, RunWorker, &stream->slots[k]) == 0;
  }
  return stream;
}

// The bands of the slots that have no thread of their own, as far as the
// scanlines go.
void DecideOnCallingThread(BinarizeStream* stream, bool wait) {
  for (unsigned k = 0; k < stream->worker_count; ++k) {
    if (!stream->started[k]) DecideReadyBands(stream->slots[k], wait);
  }
}

bool FinishStream(BinarizeStream* stream, bool all_arrived) {
  pthread_mutex_lock(&stream->lock);
  if (all_arrived) {
    stream->lowest_arrived = 0;
  } else {
    stream->cancelled = true;
  }
  pthread_cond_broadcast(&stream->arrival);
  pthread_mutex_unlock(&stream->lock);
  DecideOnCallingThread(stream, true);
  for (unsigned k = 0; k < stream->worker_count; ++k) {
    if (stream->started[k]) pthread_join(stream->threads[k], nullptr);
  }
  FreeStream(stream);
  return all_arrived;
}

// How many threads a picture of this many pixels is worth: below about a
// megapixel each, starting a thread, faulting in its scratch and waiting for
// the scanlines its band reads cost about what it saves (a book of 620 x 877
// pages ran 10 to 30 % slower on all cores than on one with a quarter of a
// megapixel, and 150- to 600-dpi pages were no faster for it).
unsigned WorkersFor(unsigned thread_count, uint32_t width, uint32_t height) {
  constexpr uint64_t kPixelsPerThread = uint64_t{1} << 20;
  return ThreadsWorthUsing(thread_count, uint64_t{width} * height, kPixelsPerThread);
}

// What every band of the picture is decided with.
ScanlineJob JobFor(const GreyView& picture, const BinarizeParameters& parameters, ScanlineSink sink,
                   void* context) {
  const ThresholdParameters& threshold = parameters.threshold;
  return {picture,
          threshold.region_size,
          static_cast<uint32_t>(WindowOffset(threshold.region_size, parameters.placement)),
          threshold.sensitivity,
          threshold.lower_bound,
          threshold.upper_bound,
          sink,
          context};
}

}  // namespace

bool BinarizePixelsInBands(const GreyView& picture, const BinarizeParameters& parameters,
                           unsigned worker_count, uint32_t band_height, KernelPath path,
                           ScanlineSink sink, void* context) {
  if (picture.width == 0 || picture.height == 0) return true;
  BinarizeStream* stream =
      StartStream(JobFor(picture, parameters, sink, context), path, worker_count, band_height, 0);
  return stream != nullptr && FinishStream(stream, true);
}

bool BinarizePixels(const GreyView& picture, const BinarizeParameters& parameters,
                    unsigned thread_count, KernelPath path, ScanlineSink sink, void* context) {
  return BinarizePixelsInBands(picture, parameters,
                               WorkersFor(thread_count, picture.width, picture.height), 0, path,
                               sink, context);
}

BinarizeStream* StartBinarizeStream(const GreyView& picture, const BinarizeParameters& parameters,
                                    unsigned thread_count, KernelPath path, ScanlineSink sink,
                                    void* context) {
  ScanlineJob job = JobFor(picture, parameters, sink, context);
  int32_t region_size = parameters.threshold.region_size;
  uint32_t height = picture.height;
  unsigned workers = WorkersFor(thread_count, picture.width, height);
  // Bands of at least four windows, so that starting each band's sums, which
  // reads a window's scanlines, costs little beside deciding it; and small
  // enough that every thread has some while the picture arrives.
  uint32_t band_height = std::max<uint32_t>(
      kMinStreamBand, static_cast<uint32_t>(std::min<int64_t>(
                          std::max<int64_t>(int64_t{region_size} * 4, 0), 1 << 20)));
  band_height = std::min(band_height, std::max(1u, height / workers));
  return StartStream(job, path, workers, band_height, height);
}

uint32_t ReportArrivedScanlines(BinarizeStream* stream, uint32_t lowest_arrived) {
  pthread_mutex_lock(&stream->lock);
  stream->lowest_arrived = std::min(stream->lowest_arrived, lowest_arrived);
  pthread_cond_broadcast(&stream->arrival);
  pthread_mutex_unlock(&stream->lock);
  DecideOnCallingThread(stream, false);
  pthread_mutex_lock(&stream->lock);
  uint32_t unread = FirstUnreadScanline(*stream);
  pthread_mutex_unlock(&stream->lock);
  return unread;
}

bool FinishBinarizeStream(BinarizeStream* stream, bool all_arrived) {
  return FinishStream(stream, all_arrived);
}
