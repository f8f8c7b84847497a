// dorvik.to_grey's compiled part: a numpy array of grey, RGB or RGBA values,
// 8 or 16 bits each, turned into 8-bit grey by the command's --grey rule.
#ifndef DORVIK_BINDINGS_PYTHON_TO_GREY_H_
#define DORVIK_BINDINGS_PYTHON_TO_GREY_H_

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace dorvik_python {

// image: anything numpy.asarray takes, of dtype uint8 or uint16 (either byte
// order) and shape (h, w), (h, w, 3) or (h, w, 4). A fourth channel is alpha
// where some pixel's is not 0, or whatever it holds with alpha_is_alpha.
// Returns a new (h, w) uint8 array. TypeError for another dtype or shape (a
// dtype with no fixed scale named as the command names its kind), ValueError
// for an empty one.
pybind11::array ToGreyArray(const pybind11::object& image, bool alpha_is_alpha);

}  // namespace dorvik_python

#endif  // DORVIK_BINDINGS_PYTHON_TO_GREY_H_
