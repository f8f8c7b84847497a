// Local adaptive thresholding of 8-bit bitmaps: the window statistics and the
// bilevel decision, and the conversion of other pixels to 8-bit grey before
// it. This is the whole interface of the image work; the command
// line front end and the tests use nothing else of src/threshold/ except where
// a test checks an internal piece against its definition.
//
// The window of pixel (x, y) has region_size x region_size positions: columns
// x - 1 to x + region_size - 2 and scanlines y - 1 to y + region_size - 2, so it
// is centred on the pixel only for region_size 3. A position outside the image
// reads the nearest edge pixel (column and scanline limited each on its own),
// and every position counts once, so the divisor is always region_size squared.
// Scanline y is the y-th row in memory (FreeImage_GetBits + y * pitch), not the
// y-th row from the top of the picture as it is shown.
//
// A centred window (WindowPlacement::kCentred, which every function here that
// takes a window can be asked for) covers columns x - (region_size - 1) / 2 to
// x - (region_size - 1) / 2 + region_size - 1 instead, and the same of
// scanlines: the same window for region_size 3 and 4, one whose middle is the
// pixel for every odd size, and for an even size one that reaches one
// further towards higher columns and scanlines than towards lower ones.
//
// A region_size of 0 or less is an empty window: every mean and variance is NaN.
#ifndef DORVIK_THRESHOLD_THRESHOLD_H_
#define DORVIK_THRESHOLD_THRESHOLD_H_

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Where a window lies around its pixel (above): kOneBefore starts it one column
// and one scanline before the pixel, kCentred centres it.
enum class WindowPlacement { kOneBefore, kCentred };

// Fills mean_map[y * width + x] with the mean of the window of (x, y), for every
// pixel of the 8-bit bitmap source. mean_map holds at least width * height
// doubles. Exact for every region_size: the window sums are exact integers,
// divided once in double precision.
void ComputeLocalMean(FIBITMAP* source, int32_t region_size, double* mean_map,
                      WindowPlacement placement = WindowPlacement::kOneBefore);

// Fills variance_map[k] with (sum of squares / region_size^2) - mean_map[k]^2,
// each operation rounded on its own, where mean_map is what ComputeLocalMean
// left for the same source and region_size.
void ComputeLocalVariance(FIBITMAP* source, int32_t region_size, const double* mean_map,
                          double* variance_map,
                          WindowPlacement placement = WindowPlacement::kOneBefore);

// Builds the 1-bit image of source: palette entry 0 black, 1 white, the
// source's width, height, scanline order and resolution. A pixel p below
// lower_bound is black; otherwise one above upper_bound is white; otherwise it
// is black exactly when p < T, where T is the integer part of the window mean
// plus sensitivity times the window's standard deviation, truncated (NaN gives
// 0, values beyond the 32-bit range saturate). Typical values for OCR (the
// README's guide, or ChooseThresholdParameters for each page): region_size
// about 0.43 inch, 131 at 300 dpi and 261 at 600 dpi; sensitivity -1.4 (a
// negative one keeps the paper white); lower_bound 0, which leaves shadows to
// the local rule; upper_bound 170, which whitens clean paper.
// Returns null, printing nothing, when memory runs out. The caller owns the
// result; source is neither changed nor released.
FIBITMAP* BinarizeLocal(FIBITMAP* source, int32_t region_size, double sensitivity,
                        int32_t lower_bound, int32_t upper_bound,
                        WindowPlacement placement = WindowPlacement::kOneBefore);

// The number of CPUs this process may run on (its affinity mask, so that
// taskset limits it); 1 when that cannot be asked. What a thread_count of 0
// means to ThreadsWorthUsing, for the binarization and the encoder alike.
unsigned UsableCpuCount();

// The thread budget of a stage that is asked for thread_count threads (0:
// one for each CPU the process may use, UsableCpuCount) over this many
// pixels: no more than one for every pixels_per_thread, and at least 1.
unsigned ThreadsWorthUsing(unsigned thread_count, uint64_t pixels, uint64_t pixels_per_thread);

// Which implementation of the per-scanline decision runs. kBest picks AVX2 where the
// CPU has it (checked at run time), else the SSE2 baseline; kBaseline forces the
// baseline. Every path gives the same bits.
enum class KernelPath { kBest, kBaseline };

// Receives each finished output scanline: y is the index of the source scanline
// (first_scanline + y * stride), bits holds (width + 7) / 8 bytes, the leftmost
// pixel in the most significant bit, a set bit white, the unused low bits of the
// last byte clear. Called exactly once for every y, possibly from several threads
// at once and in no particular order; the bytes are only valid during the call.
using ScanlineSink = void (*)(void* context, uint32_t y, const uint8_t* bits);

// Binarizes width x height 8-bit pixels by the rule of BinarizeLocal; scanline y
// starts at first_scanline + y * stride (stride may be negative, and its magnitude
// at least width). thread_count 0 means one thread per CPU the process may use; 1
// starts no thread; small pictures start none whatever is asked. Returns false,
// having called the sink for no scanline, only when its scratch memory cannot be
// had.
bool BinarizePixels(const uint8_t* first_scanline, ptrdiff_t stride, uint32_t width,
                    uint32_t height, int32_t region_size, double sensitivity, int32_t lower_bound,
                    int32_t upper_bound, unsigned thread_count, KernelPath path, ScanlineSink sink,
                    void* context, WindowPlacement placement = WindowPlacement::kOneBefore);

// Binarizing a picture while its scanlines arrive, the top of the picture
// (the last scanline) first, as a decoder that sends them can: each band of
// scanlines is decided by the rule of BinarizeLocal, into the sink, as soon as
// the scanlines its windows read are there (the window of a scanline reaches
// one below it, or half a window when centred), while the caller receives the
// rest. The bits are those of
// BinarizePixels for the same picture and parameters, on any thread count.
struct BinarizeStream;  // opaque

// Starts the stream over memory that will hold the picture, scanline y at
// first_scanline + y * stride, none of which is read yet. thread_count as for
// BinarizePixels; the caller's thread is one of them, and decides its share
// of the bands within ReportArrivedScanlines and FinishBinarizeStream. Null, having started no
// thread, only when its scratch memory cannot be had.
BinarizeStream* StartBinarizeStream(const uint8_t* first_scanline, ptrdiff_t stride, uint32_t width,
                                    uint32_t height, int32_t region_size, double sensitivity,
                                    int32_t lower_bound, int32_t upper_bound, unsigned thread_count,
                                    KernelPath path, ScanlineSink sink, void* context,
                                    WindowPlacement placement = WindowPlacement::kOneBefore);

// Says that scanlines lowest_arrived to height - 1 are in memory and stay as
// they are until no longer read. Returns the first scanline that no band
// still to be decided reads: it and every one above it may be freed or
// overwritten (all of them, 0, once every band is done).
uint32_t ReportArrivedScanlines(BinarizeStream* stream, uint32_t lowest_arrived);

// Ends the stream and frees it. With all_arrived, every scanline is there:
// waits until every band is decided and returns true. Without, the picture
// will not be complete: stops as soon as the bands being decided are done and
// returns false; some scanlines may have reached the sink.
bool FinishBinarizeStream(BinarizeStream* stream, bool all_arrived);

// The despeckling stage after the rule: every 8-connected component of black
// pixels (pixels that touch by a side or a corner) of at most largest_area
// pixels turns white, wherever it lies, the picture's edge included. The
// picture is width x height 1-bit pixels, scanline y at rows + y * row_bytes
// in the bits of a ScanlineSink (a clear bit black); bits beyond width are
// neither read nor changed. largest_area 0 changes nothing. Returns false,
// having changed nothing, only when its scratch memory (20 bytes for each
// black run) cannot be had.
bool RemoveSpecks(uint8_t* rows, size_t row_bytes, uint32_t width, uint32_t height,
                  uint32_t largest_area);

// How the pixels of a scanline lie in memory for ConvertScanlineToGrey.
// Channels are named in memory order; the 16-bit layouts hold uint16_t in the
// machine's byte order, 555 and 565 with red in the high bits.
enum class PixelLayout {
  kGrey8,
  kGrey16,
  kRgb8,
  kBgr8,
  kRgba8,
  kBgra8,
  kRgb16,
  kRgba16,
  kRgb555,
  kRgb565
};

// True when some of the width pixels has an alpha other than 0, a 16-bit
// alpha counted once scaled to 8 bits; always false for a layout without one.
// A picture whose every alpha is 0 (a 32-bit BMP whose fourth byte is unused)
// is converted with alpha ignored.
bool ScanlineHasAlpha(const void* scanline, uint32_t width, PixelLayout layout);

// Writes the 8-bit grey value of each of width pixels to grey. Each 16-bit
// value v is first scaled to (255 v + 32767) / 65535, each 5- or 6-bit
// channel c to 255 c / (2^n - 1); with apply_alpha, each channel is then
// composited over white, (c a + 255 (255 - a) + 127) / 255; and red, green
// and blue give (19595 R + 38470 G + 7471 B + 32768) >> 16, which leaves
// equal channels, and so 8-bit grey, unchanged.
void ConvertScanlineToGrey(const void* scanline, uint32_t width, PixelLayout layout,
                           bool apply_alpha, uint8_t* grey);

// The four parameters of BinarizeLocal and BinarizePixels, as the command takes
// them after the picture.
struct ThresholdParameters {
  int32_t region_size;  // the window's side in pixels: 61 to 131 for 10-point type at 300 dpi
  double sensitivity;   // multiples of the window's deviation: -0.5 to -1.5 for OCR
  int32_t lower_bound;  // darker pixels are black: 0, which leaves shadows to the window
  int32_t upper_bound;  // lighter pixels are white: a little below the paper, 140 to 200
};

// What ChooseThresholdParameters reads from a page before it decides.
struct PageMeasures {
  // The levels in the tiles of the page that hold ink, in 0 to 255.
  int paper_level;        // their 60th percentile: about 190 to 230 on white paper
  int light_paper_level;  // their 95th percentile, the paper where it is lightest
  int ink_level;          // their 3rd percentile, the cores of strokes: 20 to 80 for print
  double noise;           // the deviation of the pixel noise on the paper: 2 to 15 on scans
  double stroke_width;    // the typical ink run across a line, in pixels: 3 to 4 for 10-point
                          // type at 300 dpi; 0 when the page shows too few strokes to tell
  uint64_t stroke_runs;   // how many ink runs were measured
  int otsu_level;         // Otsu's threshold of every pixel: levels at or below it are the darker
                          // class (127 for a page of one level)
};

// Measures the page of width x height 8-bit grey pixels, scanline y at
// first_scanline + y * stride (FreeImage's order, bottom-up; stride may be
// negative, its magnitude at least width). Counts every pixel once for Otsu's
// threshold, and reads about half a million pixels of whole scanlines, each
// with the three after it, for the rest. An empty page gives all zeros.
PageMeasures MeasurePage(const uint8_t* first_scanline, ptrdiff_t stride, uint32_t width,
                         uint32_t height);

// Chooses the four parameters from what the page shows. The window follows
// the width of the strokes; the upper bound is Otsu's threshold of the page
// where it shows strokes, and lies below its paper where it shows none; the
// lower bound is 0. dpi_x and dpi_y, the file's resolution in
// dots per inch (0 when unknown; 72, which FreeImage reports for a file that
// carries none, and anything outside 50 to 4800 count as unknown too), are
// used only for a page that shows too few strokes to measure, so a wrong
// resolution changes nothing on a page of text.
// The sensitivity is a multiple of 0.05, the double that its shortest text
// reads back to; the window is odd, at least 1 and at most the picture's
// larger side; the bounds lie in 0 to 255. Deterministic, with no state.
ThresholdParameters ChooseThresholdParameters(const PageMeasures& measures, uint32_t width,
                                              uint32_t height, double dpi_x, double dpi_y);
ThresholdParameters ChooseThresholdParameters(const uint8_t* first_scanline, ptrdiff_t stride,
                                              uint32_t width, uint32_t height, double dpi_x,
                                              double dpi_y);

// What --auto chooses for a page: the four numbers, and the stages around
// the rule, each 0 (off) where the page does not want it.
struct PageChoice {
  ThresholdParameters parameters;
  uint32_t despeckle_area;    // RemoveSpecks's largest_area, the command's --despeckle
  WindowPlacement placement;  // kCentred is the command's --centred
};

// The four numbers as ChooseThresholdParameters chooses them, over windows
// centred on their pixels, and a despeckle area of a quarter of the stroke
// width squared, rounded (0 where the page shows too few strokes to
// measure, or where that is 0): specks much smaller than a dot of the page's
// own pen are taken for dirt.
PageChoice ChoosePage(const uint8_t* first_scanline, ptrdiff_t stride, uint32_t width,
                      uint32_t height, double dpi_x, double dpi_y);

// The choice as the command prints it with --auto and takes it back: the
// options of the stages that are on, then the four numbers,
// "--centred --despeckle=4 101 -0.8 0 160"; "101 -0.8 0 160" with every stage
// off.
std::string FormatPageChoice(const PageChoice& choice);

// The four numbers as the command takes them, "131 -1.4 0 170": integers in
// decimal, the sensitivity as the shortest %g text that strtod reads back to
// the same double. Every parameters line the command and the Python module
// print comes from here.
std::string FormatThresholdParameters(const ThresholdParameters& parameters);

#endif  // DORVIK_THRESHOLD_THRESHOLD_H_
