// --auto: what a page of 8-bit grey pixels shows, the four numbers and the
// stages chosen from it, and the text the command prints them as.
#ifndef DORVIK_THRESHOLD_CHOOSE_PARAMETERS_H_
#define DORVIK_THRESHOLD_CHOOSE_PARAMETERS_H_

#include <cstdint>
#include <string>

#include "threshold/grey_view.h"
#include "threshold/threshold_parameters.h"
#include "threshold/window_placement.h"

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

// Measures the page, its scanline 0 the bottom row as in FreeImage's order.
// Counts every pixel once for Otsu's threshold, and reads about half a
// million pixels of whole scanlines, each with the three after it, for the
// rest. An empty page gives all zeros.
PageMeasures MeasurePage(const GreyView& page);

// Chooses the four parameters from what the page shows. The window follows
// the width of the strokes; the upper bound is Otsu's threshold of the page
// where it shows strokes, and lies below its paper where it shows none; the
// lower bound is 0. dpi_x and dpi_y, the file's resolution in
// dots per inch (0 when unknown), are taken as KnownResolution takes them
// (72, which FreeImage reports for a file that carries none, is unknown),
// and used only for a page that shows too few strokes to measure, so a wrong
// resolution changes nothing on a page of text.
// The sensitivity is a multiple of 0.05, the double that its shortest text
// reads back to; the window is odd, at least 1 and at most the picture's
// larger side; the bounds lie in 0 to 255. Deterministic, with no state.
ThresholdParameters ChooseThresholdParameters(const PageMeasures& measures, uint32_t width,
                                              uint32_t height, double dpi_x, double dpi_y);
ThresholdParameters ChooseThresholdParameters(const GreyView& page, double dpi_x, double dpi_y);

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
PageChoice ChoosePage(const GreyView& page, double dpi_x, double dpi_y);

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

#endif  // DORVIK_THRESHOLD_CHOOSE_PARAMETERS_H_
