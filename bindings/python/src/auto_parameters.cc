// dorvik.auto_parameters: hands the picture to the chooser in the command's
// scanline order (bottom row first, as FreeImage keeps it) so that the sampled
// rows, and so the numbers, are the command's.
#include "auto_parameters.h"

#include <cmath>
#include <string>

#include "binarize.h"
#include "threshold/choose_parameters.h"
#include "threshold/grey_view.h"
#include "threshold/window_placement.h"

namespace py = pybind11;

namespace dorvik_python {
namespace {

// Sets the Python error first, because error_already_set picks up the pending one; the caller must
// hold the GIL.
[[noreturn]] void RaiseValueError(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  throw py::error_already_set();
}

// PyFloat_AsDouble returns -1.0 on failure, but also for a real -1, so only a pending Python error
// tells them apart. A real -1 goes on to the range check and ends as a ValueError; 0 passes.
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

// The image is checked before dpi, so a bad image is reported first. With dpi None both
// resolutions stay 0.
py::tuple AutoParameters(const py::object& image, const py::object& dpi) {
  py::array pixels = ToPixelArray(image);
  double dpi_x = 0, dpi_y = 0;
  if (!dpi.is_none()) {
    py::sequence pair;
    // The type is tested first, since len would raise its own error on an object without a length.
    if (!py::isinstance<py::sequence>(dpi) || py::len(dpi) != 2) {
      RaiseValueError("dpi must be None or an (x, y) pair, not " + std::string(py::repr(dpi)));
    }
    pair = dpi;
    dpi_x = ToResolution(pair[0]);
    dpi_y = ToResolution(pair[1]);
  }
  // The view points into the memory of pixels, which must therefore outlive it.
  GreyView scanlines = BottomUpScanlines(pixels);
  PageChoice chosen;
  {
    // Other Python threads can run while the page is measured. The block ends before the tuple is
    // built, as creating Python objects needs the GIL.
    py::gil_scoped_release unlocked;
    chosen = ChoosePage(scanlines, dpi_x, dpi_y);
  }
  const ThresholdParameters& numbers = chosen.parameters;
  // Six values, in the order in which FormatParameters takes them.
  return py::make_tuple(numbers.region_size, numbers.sensitivity, numbers.lower_bound,
                        numbers.upper_bound, chosen.despeckle_area,
                        chosen.placement == WindowPlacement::kCentred);
}

py::dict MeasurePage(const py::object& image) {
  py::array pixels = ToPixelArray(image);
  // The leading :: names the chooser's function, not this wrapper of the same name. The GIL stays
  // held throughout.
  PageMeasures measures = ::MeasurePage(BottomUpScanlines(pixels));
  py::dict result;
  result["paper_level"] = measures.paper_level;
  result["light_paper_level"] = measures.light_paper_level;
  result["ink_level"] = measures.ink_level;
  result["noise"] = measures.noise;
  result["stroke_width"] = measures.stroke_width;
  result["stroke_runs"] = measures.stroke_runs;
  result["otsu_level"] = measures.otsu_level;
  return result;
}

std::string FormatParameters(int32_t region_size, double sensitivity, int32_t lower_bound,
                             int32_t upper_bound, uint32_t despeckle, bool centred) {
  // Turns the flag back into a placement, the reverse of the comparison in AutoParameters.
  return FormatPageChoice({{region_size, sensitivity, lower_bound, upper_bound},
                           despeckle,
                           centred ? WindowPlacement::kCentred : WindowPlacement::kOneBefore});
}

}  // namespace dorvik_python
