// dorvik.auto_parameters: the command's automatic choice of the four
// parameters for a grey picture, and the text the command prints for them.
#ifndef DORVIK_BINDINGS_PYTHON_AUTO_PARAMETERS_H_
#define DORVIK_BINDINGS_PYTHON_AUTO_PARAMETERS_H_

#include <pybind11/pybind11.h>

namespace dorvik_python {

// (region_size, sensitivity, lower_bound, upper_bound) for image, a 2-D uint8
// array as Binarize takes it; dpi is None or an (x, y) pair of real numbers.
// TypeError for the wrong kind of object, ValueError for a resolution that is
// not a pair or not a finite number at least 0.
pybind11::tuple AutoParameters(const pybind11::object& image, const pybind11::object& dpi);

// What the chooser measured on image, as a dict of PageMeasures' fields: for
// the benchmarks that study the rule, not part of the module's interface.
pybind11::dict MeasurePage(const pybind11::object& image);

// The command's text for the four numbers, "131 -1.4 0 170".
std::string FormatParameters(int32_t region_size, double sensitivity, int32_t lower_bound,
                             int32_t upper_bound, uint32_t despeckle, bool centred);

}  // namespace dorvik_python

#endif  // DORVIK_BINDINGS_PYTHON_AUTO_PARAMETERS_H_
