// dorvik.auto_parameters: hands the picture to the chooser in the command's
// scanline order (bottom row first, as FreeImage keeps it) so that the sampled
// rows, and so the numbers, are the command's.
#include "auto_parameters.h"

#include <cmath>
#include <string>

#include "binarize.h"
#include "threshold/threshold.h"

namespace py = pybind11;

namespace dorvik_python {
namespace {

[[noreturn]] void RaiseValueError(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  throw py::error_already_set();
}

double ToResolution(const py::handle& value) {
  double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  if (!std::isfinite(number) || number < 0) {
    RaiseValueError("dpi values must be finite numbers, 0 or more, not " +
                    std::string(py::repr(value)));
  }
  return number;
}

}  // namespace

py::tuple AutoParameters(const py::object& image, const py::object& dpi) {
  py::array pixels = ToPixelArray(image);
  double dpi_x = 0, dpi_y = 0;
  if (!dpi.is_none()) {
    py::sequence pair;
    if (!py::isinstance<py::sequence>(dpi) || py::len(dpi) != 2) {
      RaiseValueError("dpi must be None or an (x, y) pair, not " + std::string(py::repr(dpi)));
    }
    pair = dpi;
    dpi_x = ToResolution(pair[0]);
    dpi_y = ToResolution(pair[1]);
  }
  auto height = static_cast<uint32_t>(pixels.shape(0));
  auto width = static_cast<uint32_t>(pixels.shape(1));
  py::ssize_t row_stride = pixels.strides(0);
  const auto* bottom_row =
      static_cast<const uint8_t*>(pixels.data()) + static_cast<ptrdiff_t>(height - 1) * row_stride;
  ptrdiff_t scanline_stride = height == 1 ? ptrdiff_t{width} : -row_stride;
  ThresholdParameters chosen;
  {
    py::gil_scoped_release unlocked;
    chosen = ChooseThresholdParameters(bottom_row, scanline_stride, width, height, dpi_x, dpi_y);
  }
  return py::make_tuple(chosen.region_size, chosen.sensitivity, chosen.lower_bound,
                        chosen.upper_bound);
}

py::dict MeasurePage(const py::object& image) {
  py::array pixels = ToPixelArray(image);
  auto height = static_cast<uint32_t>(pixels.shape(0));
  auto width = static_cast<uint32_t>(pixels.shape(1));
  py::ssize_t row_stride = pixels.strides(0);
  const auto* bottom_row =
      static_cast<const uint8_t*>(pixels.data()) + static_cast<ptrdiff_t>(height - 1) * row_stride;
  ptrdiff_t scanline_stride = height == 1 ? ptrdiff_t{width} : -row_stride;
  PageMeasures measures = ::MeasurePage(bottom_row, scanline_stride, width, height);
  py::dict result;
  result["paper_level"] = measures.paper_level;
  result["light_paper_level"] = measures.light_paper_level;
  result["ink_level"] = measures.ink_level;
  result["noise"] = measures.noise;
  result["stroke_width"] = measures.stroke_width;
  result["stroke_runs"] = measures.stroke_runs;
  return result;
}

std::string FormatParameters(int32_t region_size, double sensitivity, int32_t lower_bound,
                             int32_t upper_bound) {
  return FormatThresholdParameters({region_size, sensitivity, lower_bound, upper_bound});
}

}  // namespace dorvik_python
