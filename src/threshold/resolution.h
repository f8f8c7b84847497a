// A page's resolution: dots per metre, as FreeImage keeps it, in whole dots
// per inch, and which resolutions say nothing of the page.
#ifndef DORVIK_THRESHOLD_RESOLUTION_H_
#define DORVIK_THRESHOLD_RESOLUTION_H_

#include <cstdint>

// Dots per metre in whole dots per inch, rounded half up as FreeImage's TIFF
// writer rounds them: 2835, what FreeImage reports for a file that carries no
// resolution, comes out as 72.
double DotsPerInch(uint32_t dots_per_meter);

struct Resolution {
  double x;  // dots per inch; 0 when unknown
  double y;
};

// The resolution a page's window may follow: dpi_x and dpi_y, dots per inch,
// each rounded to a whole number as DotsPerInch rounds, so that a resolution
// read from dots per metre (72.009 dpi for 2835) gives what the command sees.
// {0, 0}, unknown, where either is not finite, lies outside 50 to 4800 once
// rounded, or rounds to 72, which FreeImage reports for a file that carries
// none: a page is scanned at one resolution, so one unknown side tells
// nothing of the other.
Resolution KnownResolution(double dpi_x, double dpi_y);

#endif  // DORVIK_THRESHOLD_RESOLUTION_H_
