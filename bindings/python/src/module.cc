// The compiled part of the Python package dorvik: binarize and the version.
#include <pybind11/pybind11.h>

#include "auto_parameters.h"
#include "binarize.h"
#include "threshold/resolution.h"
#include "to_grey.h"

namespace py = pybind11;

namespace {

// Handed to Python word for word as the help text of binarize, so its opening signature has to be
// kept in step by hand with the names, order and defaults bound in the module body below. As an
// example of the window rule, region_size 15 reaches 1 column left and 13 right of the pixel by
// default, and 7 each way when centred; an even size cannot balance, so 4 centred reaches 1 left
// and 2 right.
constexpr const char* kBinarizeDoc =
    R"(binarize(image, region_size, sensitivity, lower_bound, upper_bound, *, despeckle=0,
         threads=None, centred=False)

Binarize an 8-bit grey picture by local adaptive thresholding, exactly as the
dorvik command does.

image: a 2-D uint8 array, the top row first as numpy and PIL keep it (any row
    stride, negative too; other column steps are copied first), or anything
    with the array interface, such as a PIL image in mode "L" or "P" (a "P"
    image is thresholded on its palette indices, as the command does).
region_size: the side of the square window, in pixels (a C int).
sensitivity: the threshold of a pixel is the integer part of its window's
    mean plus sensitivity times the window's standard deviation, truncated.
    Its sign is the opposite of scikit-image's Niblack k (threshold_niblack
    subtracts k times the deviation): k = 0.2 there is sensitivity -0.2 here.
lower_bound: a pixel below it is black (a C int).
upper_bound: any other pixel above it is white (a C int).
despeckle: after the rule, every 8-connected black component (pixels that
    touch by a side or a corner) of at most this many pixels turns white, as
    the command's --despeckle does; 0 (the default) leaves the rule's page.
threads: how many threads to use; None uses one per CPU this process may run
    on, and 1 starts none. Small pictures start none whatever is asked.
centred: True centres each window on its pixel, as the command's --centred
    does: it starts (region_size - 1) // 2 columns to the pixel's left and as
    many rows below it.

The window of a pixel starts one column to its left and one scanline before
it, where scanlines run from the bottom of the picture up, as the command
reads them: for a window larger than 3 it reaches further right and further
up the picture than left and down, unless centred is True.

Returns a new bool array of the image's shape, True where the pixel is white
(PIL.Image.fromarray makes it a 1-bit image). The GIL is released while it
works, and it needs memory in proportion to the width beyond the two arrays.

Raises TypeError for anything but a 2-D uint8 array, a number of the wrong
kind or a centred other than True or False, ValueError for an empty picture,
threads below 1 or despeckle outside 0 to 4294967295, OverflowError for an
integer outside the C int range, MemoryError when memory runs out.)";

// The alpha rule is settled once for the whole array before a row is converted: one non-zero alpha
// value anywhere makes the fourth channel count for every pixel.
constexpr const char* kToGreyArrayDoc =
    R"(to_grey_array(image, *, alpha_is_alpha=False)

The grey conversion of dorvik.to_grey for a uint8 or uint16 array of shape
(h, w), (h, w, 3) or (h, w, 4); dorvik.to_grey takes PIL images too. A fourth
channel is alpha where some pixel's is not 0, and is left out where all of it
is 0 (a fourth byte that is not used), unless alpha_is_alpha is True, as for
a TIFF's associated alpha: then a page transparent throughout is white.)";

}  // namespace

// The name given here becomes part of the init symbol Python looks up, so it must match the
// extension's import name. The body runs on import.
PYBIND11_MODULE(_dorvik, module) {
  // The docstring carries its own signature line, with the names as written.
  py::options options;
  // The setting lasts as long as the options object lives and affects only functions defined after
  // it, so both must stay ahead of the first def.
  options.disable_function_signatures();
  module.doc() = "The compiled core of dorvik: local adaptive thresholding of 8-bit pictures.";
  // pybind11 pairs these names with the C++ parameters by position: exchanging the two bounds here
  // would still compile, and would swap their meaning for keyword callers.
  module.def("binarize", &dorvik_python::Binarize, py::arg("image"), py::arg("region_size"),
             py::arg("sensitivity"), py::arg("lower_bound"), py::arg("upper_bound"), py::kw_only(),
             py::arg("despeckle") = 0, py::arg("threads") = py::none(), py::arg("centred") = false,
             kBinarizeDoc);
  // Unlike centred above, which arrives as a plain object, alpha_is_alpha is a C++ bool that
  // pybind11 converts itself, so 1 or None is taken by its truth value.
  module.def("to_grey_array", &dorvik_python::ToGreyArray, py::arg("image"), py::kw_only(),
             py::arg("alpha_is_alpha") = false, kToGreyArrayDoc);
  // dorvik.auto_parameters and str(Parameters) wrap these two (parameters.py).
  module.def("_auto_parameters", &dorvik_python::AutoParameters, py::arg("image"),
             py::arg("dpi") = py::none());
  // With no kw_only marker, despeckle and centred may also be passed by position here.
  module.def("_format_parameters", &dorvik_python::FormatParameters, py::arg("region_size"),
             py::arg("sensitivity"), py::arg("lower_bound"), py::arg("upper_bound"),
             py::arg("despeckle") = 0, py::arg("centred") = false);
  module.def("_measure_page", &dorvik_python::MeasurePage, py::arg("image"));
  // dorvik.known_resolution (parameters.py): None where the rule finds none.
  module.def(
      "_known_resolution",
      [](double dpi_x, double dpi_y) -> py::object {
        Resolution known = KnownResolution(dpi_x, dpi_y);
        // Only x is tested for the no-result case. The lambda spells out its return type because
        // None and a tuple are different C++ types.
        if (known.x == 0) return py::none();
        return py::make_tuple(known.x, known.y);
      },
      py::arg("dpi_x"), py::arg("dpi_y"));
  module.attr("__version__") = DORVIK_VERSION;
}
