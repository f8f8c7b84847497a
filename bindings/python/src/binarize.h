// dorvik.binarize: takes what Python hands over, checks it, and runs the
// thresholding kernel over the array's own memory.
#ifndef DORVIK_BINDINGS_PYTHON_BINARIZE_H_
#define DORVIK_BINDINGS_PYTHON_BINARIZE_H_

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "threshold/grey_view.h"

namespace dorvik_python {

// The arguments are taken as plain Python objects and converted here, so that
// each wrong value gets an error that names it: TypeError for the wrong kind
// of object, ValueError for an empty picture or a thread count below 1,
// OverflowError for an integer outside the C int range.
pybind11::array Binarize(const pybind11::object& image, const pybind11::object& region_size,
                         const pybind11::object& sensitivity, const pybind11::object& lower_bound,
                         const pybind11::object& upper_bound, const pybind11::object& despeckle,
                         const pybind11::object& threads, const pybind11::object& centred);

// The picture as a 2-D uint8 array whose columns lie next to each other and
// whose rows do not overlap (copied when they do not); TypeError for anything
// else, ValueError for an empty picture or one too large for the kernel.
pybind11::array ToPixelArray(const pybind11::object& image);

// A 2-D array from ToPixelArray as the kernel reads pictures: scanline 0 the
// bottom row (FreeImage's order).
GreyView BottomUpScanlines(const pybind11::array& pixels);

}  // namespace dorvik_python

#endif  // DORVIK_BINDINGS_PYTHON_BINARIZE_H_
