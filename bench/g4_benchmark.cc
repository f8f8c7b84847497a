// Seconds that libtiff's own G4 encoder and ours take for the same 1-bit
// page: an 8-bit page binarized at each window given (sensitivity -0.2,
// bounds 0 and 255), then coded by libtiff (scanlines into a TIFF in the
// temporary directory) and by EncodeG4Strip on 1 thread, 2 and every usable
// CPU, its bands joined into one string; the median of the runs, and whether both strips are the
// same bytes. Usage: g4_benchmark <page> [runs] [window ...]
#include <FreeImage.h>
#include <sched.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/output/g4_encoder.h"
#include "threshold/binarize_pixels.h"

namespace {

// Packed 1-bit rows, laid end to end with no gap: row y starts at y * row_bytes. Both fields must
// be set before the kernel runs, since CopyScanline writes into rows without checking its size.
struct Binarized {
  std::vector<uint8_t> rows;
  size_t row_bytes;
};

// Each call writes only the bytes of its own row y, so calls for different rows can run at the
// same time without a lock.
void CopyScanline(void* context, uint32_t y, const uint8_t* bits) {
  Binarized& page = *static_cast<Binarized*>(context);
  std::memcpy(page.rows.data() + size_t{y} * page.row_bytes, bits, page.row_bytes);
}

// Takes the values by copy, so sorting leaves the caller's list in run order. An even count
// averages the middle two: 1, 2, 4 and 9 give 3.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The steady clock is never set back, so the difference of two calls is a true duration; a single
// value means nothing by itself.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// libtiff's strip for the page, and the seconds its encoder took.
std::string LibtiffStrip(const BilevelPage& page, const std::string& path, double* seconds) {
  double start = Now();
  TIFF* out = TIFFOpen(path.c_str(), "w");
  if (out == nullptr) std::exit(1);
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  // The whole page goes into one strip, so that strip 0, read back below, holds all of libtiff's
  // code and can be compared with ours byte for byte.
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, page.height);
  TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  for (uint32_t y = 0; y < page.height; ++y) {
    // TIFF rows run from the top while page.rows starts at the bottom: in a page of 100 rows, row
    // 0 is taken from scanline 99. The cast is there because TIFFWriteScanline takes a pointer to
    // non-const data.
    uint8_t* scanline =
        const_cast<uint8_t*>(page.rows) + size_t{page.height - 1 - y} * page.row_bytes;
    if (TIFFWriteScanline(out, scanline, y, 0) != 1) std::exit(1);
  }
  // Closing flushes what is still buffered, so it has to come before the clock stops and before
  // the file is opened again.
  TIFFClose(out);
  *seconds = Now() - start;
  TIFF* in = TIFFOpen(path.c_str(), "r");
  // libtiff owns the array that sizes will point to, so it is used only until TIFFClose.
  uint64_t* sizes = nullptr;
  TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &sizes);
  std::string strip(sizes[0], '\0');
  // Reads the strip as stored, without decoding it.
  TIFFReadRawStrip(in, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
  TIFFClose(in);
  return strip;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage: g4_benchmark <page> [runs] [window ...]\n");
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<int> windows;
  for (int k = 3; k < argc; ++k) windows.push_back(std::atoi(argv[k]));
  if (windows.empty()) windows = {3, 15};
  FIBITMAP* grey = FreeImage_Load(FreeImage_GetFileType(argv[1], 0), argv[1], 0);
  if (grey == nullptr || FreeImage_GetBPP(grey) != 8) return 1;
  uint32_t width = FreeImage_GetWidth(grey), height = FreeImage_GetHeight(grey);
  cpu_set_t cpus;
  // Counts the CPUs this process may run on, which can be fewer than the machine has.
  sched_getaffinity(0, sizeof(cpus), &cpus);
  unsigned all = static_cast<unsigned>(CPU_COUNT(&cpus));
  // The process id keeps simultaneous runs apart; within one run the same file is overwritten each
  // time.
  std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                     "/g4_benchmark_" + std::to_string(getpid()) + ".tif";
  std::printf("%ux%u, median of %d runs, seconds\n", width, height, runs);
  std::printf("%-7s %10s %9s %9s %9s %9s %s\n", "window", "strip_MB", "libtiff", "1 thread",
              "2 threads", std::to_string(all).append(" threads").c_str(), "same");
  for (int window : windows) {
    Binarized binarized;
    binarized.row_bytes = (size_t{width} + 7) / 8;
    binarized.rows.resize(binarized.row_bytes * height);
    BinarizePixels({FreeImage_GetBits(grey), FreeImage_GetPitch(grey), width, height},
                   {{window, -0.2, 0, 255}}, 0, KernelPath::kBest, CopyScanline, &binarized);
    BilevelPage page = {binarized.rows.data(), binarized.row_bytes, width, height, 0, 0};
    std::vector<double> theirs, ours[3];
    std::string reference;
    bool same = true;
    // ours[k] collects the times for thread_counts[k].
    unsigned thread_counts[3] = {1, 2, all};
    for (int run = 0; run < runs; ++run) {
      double seconds = 0;
      reference = LibtiffStrip(page, path, &seconds);
      theirs.push_back(seconds);
      for (int k = 0; k < 3; ++k) {
        G4Strip strip;
        int error = 0;
        double start = Now();
        if (!EncodeG4Strip(page, thread_counts[k], &strip, &error)) return 1;
        std::string bytes;
        auto append = [](void* context, const uint8_t* piece, size_t size) {
          static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(piece), size);
          return true;
        };
        // Joining the pieces into one string counts towards our time; comparing and freeing come
        // after the clock has stopped.
        WriteG4Strip(&strip, append, &bytes);
        ours[k].push_back(Now() - start);
        // One differing strip, in whichever run or thread count, leaves the window marked NO.
        same = same && bytes == reference;
        FreeG4Strip(&strip);
      }
    }
    // Megabytes are decimal: a strip of 250000 bytes prints as 0.25.
    std::printf("%-7d %10.2f %9.4f %9.4f %9.4f %9.4f %s\n", window, reference.size() / 1e6,
                Median(theirs), Median(ours[0]), Median(ours[1]), Median(ours[2]),
                same ? "yes" : "NO");
  }
  std::remove(path.c_str());
  FreeImage_Unload(grey);
  return 0;
}
