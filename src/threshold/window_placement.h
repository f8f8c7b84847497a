// Where the window of each pixel lies, for every statistic and decision of
// the image library.
//
// The window of pixel (x, y) has region_size x region_size positions: columns
// x - 1 to x + region_size - 2 and scanlines y - 1 to y + region_size - 2, so it
// is centred on the pixel only for region_size 3. A position outside the image
// reads the nearest edge pixel (column and scanline limited each on its own),
// and every position counts once, so the divisor is always region_size squared.
// Scanline y is the y-th scanline in memory, not the y-th row from the top
// of the picture as it is shown.
//
// A centred window (WindowPlacement::kCentred, which every function of the
// library that takes a window can be asked for) covers columns x - (region_size - 1) / 2 to
// x - (region_size - 1) / 2 + region_size - 1 instead, and the same of
// scanlines: the same window for region_size 3 and 4, one whose middle is the
// pixel for every odd size, and for an even size one that reaches one
// further towards higher columns and scanlines than towards lower ones.
//
// A region_size of 0 or less is an empty window: every mean and variance is NaN.
#ifndef DORVIK_THRESHOLD_WINDOW_PLACEMENT_H_
#define DORVIK_THRESHOLD_WINDOW_PLACEMENT_H_

// Where a window lies around its pixel (above): kOneBefore starts it one column
// and one scanline before the pixel, kCentred centres it.
enum class WindowPlacement { kOneBefore, kCentred };

#endif  // DORVIK_THRESHOLD_WINDOW_PLACEMENT_H_
