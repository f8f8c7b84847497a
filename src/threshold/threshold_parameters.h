// The numbers a pixel is decided by, and where its window lies.
#ifndef DORVIK_THRESHOLD_THRESHOLD_PARAMETERS_H_
#define DORVIK_THRESHOLD_THRESHOLD_PARAMETERS_H_

#include <cstdint>

#include "threshold/window_placement.h"

// The four parameters of BinarizeLocal and BinarizePixels, as the command takes
// them after the picture.
struct ThresholdParameters {
  int32_t region_size;  // the window's side in pixels: 61 to 131 for 10-point type at 300 dpi
  double sensitivity;   // multiples of the window's deviation: -0.5 to -1.5 for OCR
  int32_t lower_bound;  // darker pixels are black: 0, which leaves shadows to the window
  int32_t upper_bound;  // lighter pixels are white: a little below the paper, 140 to 200
};

// Everything the rule of BinarizeLocal decides a pixel by: the four numbers
// and the placement of the window (window_placement.h).
struct BinarizeParameters {
  ThresholdParameters threshold;
  WindowPlacement placement = WindowPlacement::kOneBefore;
};

#endif  // DORVIK_THRESHOLD_THRESHOLD_PARAMETERS_H_
