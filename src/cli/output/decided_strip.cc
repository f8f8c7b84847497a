// StartDecidedStrip, ReportDecidedScanline, FinishDecidedStrip: for each
// band, a count of the rows it still waits for, its own and the one above;
// the row that brings it to zero codes the band, or queues it for the
// coders.
#include "cli/output/decided_strip.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <new>

namespace {

// Bands of about this many rows: several for each thread that decides while
// the page arrives, so that the last ones to be completed, coded once the
// last scanline is in, are short.
constexpr uint32_t kRowsPerBand = 64;

constexpr unsigned kMostCoders = 256;

// Coder k starts coder k + 1 before it codes, so that the thread that
// starts the strip, which receives the page, starts only one.
struct CoderSlot {
  DecidedStrip* coding;
  unsigned index;
};

}  // namespace

struct DecidedStrip {
  BilevelPage page;
  G4Strip strip;
  std::atomic<uint32_t>* rows_missing;  // one count for each band
  unsigned coder_count;
  pthread_t coders[kMostCoders];
  bool started[kMostCoders];  // each set by the thread that starts that coder
  CoderSlot slots[kMostCoders];
  pthread_mutex_t lock;
  pthread_cond_t queued;
  // Guarded by lock: the bands completed, in order, and how many of them a
  // coder has taken.
  uint32_t* completed;
  uint32_t completed_count;
  uint32_t taken;
  bool finishing;
};

namespace {

// Codes the completed bands no one has taken, until there are none; with
// wait, waits for more until the strip is finishing. lock is held on entry
// and on return.
void CodeCompletedBands(DecidedStrip* coding, bool wait) {
  for (;;) {
    while (wait && !coding->finishing && coding->taken == coding->completed_count) {
      pthread_cond_wait(&coding->queued, &coding->lock);
    }
    if (coding->taken == coding->completed_count) return;
    uint32_t band = coding->completed[coding->taken++];
    pthread_mutex_unlock(&coding->lock);
    EncodeG4Band(coding->page, band, &coding->strip);
    pthread_mutex_lock(&coding->lock);
  }
}

void StartCoder(DecidedStrip* coding, unsigned index);

void* RunCoder(void* context) {
  CoderSlot& slot = *static_cast<CoderSlot*>(context);
  DecidedStrip* coding = slot.coding;
  if (slot.index + 1 < coding->coder_count) StartCoder(coding, slot.index + 1);
  pthread_mutex_lock(&coding->lock);
  CodeCompletedBands(coding, true);
  pthread_mutex_unlock(&coding->lock);
  return nullptr;
}

// One of the rows band waits for is in; the last one codes it, or hands it
// to the coders. The count's release and acquire, and the lock, make every
// row written before it visible to the coder.
void CountRow(DecidedStrip* coding, uint32_t band) {
  if (coding->rows_missing[band].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (coding->coder_count == 0) {
    EncodeG4Band(coding->page, band, &coding->strip);
    return;
  }
  pthread_mutex_lock(&coding->lock);
  coding->completed[coding->completed_count++] = band;
  pthread_cond_signal(&coding->queued);
  pthread_mutex_unlock(&coding->lock);
}

void StartCoder(DecidedStrip* coding, unsigned index) {
  coding->slots[index] = {coding, index};
  coding->started[index] =
      pthread_create(&coding->coders[index], nullptr, RunCoder, &coding->slots[index]) == 0;
}

void FreeCoding(DecidedStrip* coding) {
  pthread_cond_destroy(&coding->queued);
  pthread_mutex_destroy(&coding->lock);
  delete[] coding->completed;
  delete[] coding->rows_missing;
  delete coding;
}

}  // namespace

DecidedStrip* StartDecidedStrip(const BilevelPage& page, unsigned coder_count) {
  DecidedStrip* coding = new (std::nothrow) DecidedStrip;
  if (coding == nullptr) return nullptr;
  coding->page = page;
  coding->rows_missing = nullptr;
  coding->completed = nullptr;
  coding->completed_count = 0;
  coding->taken = 0;
  coding->finishing = false;
  coding->coder_count = 0;
  pthread_mutex_init(&coding->lock, nullptr);
  pthread_cond_init(&coding->queued, nullptr);
  uint32_t band_count = (page.height + kRowsPerBand - 1) / kRowsPerBand;
  if (!StartG4Strip(page.height, band_count, &coding->strip)) {
    FreeCoding(coding);
    return nullptr;
  }
  band_count = coding->strip.band_count;
  coding->rows_missing = new (std::nothrow) std::atomic<uint32_t>[band_count];
  coding->completed = new (std::nothrow) uint32_t[band_count];
  if (coding->rows_missing == nullptr || coding->completed == nullptr) {
    FreeG4Strip(&coding->strip);
    FreeCoding(coding);
    return nullptr;
  }
  for (uint32_t band = 0; band < band_count; ++band) {
    uint32_t above = band == 0 ? 0 : 1;
    coding->rows_missing[band].store(G4BandRows(coding->strip, band) + above,
                                     std::memory_order_relaxed);
  }
  // A coder that cannot start leaves its bands, and those of the coders it
  // would have started, to the others, or to FinishDecidedStrip.
  coding->coder_count = std::min(coder_count, kMostCoders);
  for (unsigned k = 0; k < coding->coder_count; ++k) coding->started[k] = false;
  if (coding->coder_count > 0) StartCoder(coding, 0);
  return coding;
}

void ReportDecidedScanline(DecidedStrip* coding, uint32_t y) {
  uint32_t height = coding->page.height;
  // The strip's rows run from the top of the picture, its last scanline.
  uint32_t row = height - 1 - y;
  uint32_t band = G4BandOfRow(coding->strip, height, row);
  // A band's last row is the row above the next band.
  bool last_of_band = row + 1 < height && G4BandOfRow(coding->strip, height, row + 1) != band;
  CountRow(coding, band);
  if (last_of_band) CountRow(coding, band + 1);
}

bool FinishDecidedStrip(DecidedStrip* coding, G4Strip* strip, int* error) {
  pthread_mutex_lock(&coding->lock);
  coding->finishing = true;
  pthread_cond_broadcast(&coding->queued);
  CodeCompletedBands(coding, false);
  pthread_mutex_unlock(&coding->lock);
  // In order: coder k's start of coder k + 1 is seen once k is joined.
  for (unsigned k = 0; k < coding->coder_count && coding->started[k]; ++k) {
    pthread_join(coding->coders[k], nullptr);
  }
  *strip = coding->strip;
  FreeCoding(coding);
  return CloseG4Strip(strip, error);
}
