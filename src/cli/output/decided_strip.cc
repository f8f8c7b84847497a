// StartDecidedStrip, ReportDecidedScanline, FinishDecidedStrip: for each
// band, a count of the rows it still waits for, its own and the one above;
// the thread whose row brings it to zero codes the band.
#include "cli/output/decided_strip.h"

#include <atomic>
#include <new>

namespace {

// Bands of about this many rows: several for each thread that decides while
// the page arrives, so that the last ones to be completed, coded once the
// last scanline is in, are short.
constexpr uint32_t kRowsPerBand = 64;

}  // namespace

struct DecidedStrip {
  BilevelPage page;
  G4Strip strip;
  std::atomic<uint32_t>* rows_missing;  // one count for each band
};

namespace {

// One of the rows band waits for is in; the last one codes it. The count's
// release and acquire make every row written before it visible to the coder.
void CountRow(DecidedStrip* coding, uint32_t band) {
  if (coding->rows_missing[band].fetch_sub(1, std::memory_order_acq_rel) == 1) {
    EncodeG4Band(coding->page, band, &coding->strip);
  }
}

}  // namespace

DecidedStrip* StartDecidedStrip(const BilevelPage& page) {
  DecidedStrip* coding = new (std::nothrow) DecidedStrip;
  if (coding == nullptr) return nullptr;
  coding->page = page;
  uint32_t band_count = (page.height + kRowsPerBand - 1) / kRowsPerBand;
  if (!StartG4Strip(page.height, band_count, &coding->strip)) {
    delete coding;
    return nullptr;
  }
  band_count = coding->strip.band_count;
  coding->rows_missing = new (std::nothrow) std::atomic<uint32_t>[band_count];
  if (coding->rows_missing == nullptr) {
    FreeG4Strip(&coding->strip);
    delete coding;
    return nullptr;
  }
  for (uint32_t band = 0; band < band_count; ++band) {
    uint32_t above = band == 0 ? 0 : 1;
    coding->rows_missing[band].store(G4BandRows(coding->strip, band) + above,
                                     std::memory_order_relaxed);
  }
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
  *strip = coding->strip;
  delete[] coding->rows_missing;
  delete coding;
  return CloseG4Strip(strip, error);
}
