// dorvik's grey conversion for numpy arrays: checks the array, lays it out as
// native, contiguous rows, and runs the scanline rule with the GIL released.
#include "to_grey.h"

#include <cstdint>
#include <string>

#include "threshold/grey_conversion.h"

namespace py = pybind11;

namespace dorvik_python {
namespace {

[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

std::string ShapeText(const py::array& array) {
  py::tuple shape(array.ndim());
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) shape[axis] = py::int_(array.shape(axis));
  return py::str(shape);
}

// The words the command's refusal uses for the kinds of picture that have
// no fixed scale, for the dtypes that hold them; empty for any other dtype.
std::string KindWithoutScale(const py::dtype& dtype) {
  char kind = dtype.kind();
  if (kind == 'f') return "floating point";
  if (kind == 'c') return "complex";
  if (kind == 'i' && dtype.itemsize() == 2) return "signed 16-bit";
  if (kind == 'i' && dtype.itemsize() == 4) return "signed 32-bit integer";
  if (kind == 'u' && dtype.itemsize() == 4) return "32-bit integer";
  return "";
}

PixelLayout LayoutOf(const py::array& array) {
  bool wide = array.itemsize() == 2;
  if (array.ndim() == 2) return wide ? PixelLayout::kGrey16 : PixelLayout::kGrey8;
  if (array.shape(2) == 3) return wide ? PixelLayout::kRgb16 : PixelLayout::kRgb8;
  return wide ? PixelLayout::kRgba16 : PixelLayout::kRgba8;
}

}  // namespace

py::array ToGreyArray(const py::object& image, bool alpha_is_alpha) {
  py::module_ numpy = py::module_::import("numpy");
  py::array array = numpy.attr("asarray")(image);
  bool channels_fit =
      array.ndim() == 2 || (array.ndim() == 3 && (array.shape(2) == 3 || array.shape(2) == 4));
  bool depth_fits = array.dtype().kind() == 'u' && (array.itemsize() == 1 || array.itemsize() == 2);
  if (!channels_fit || !depth_fits) {
    std::string kind = depth_fits ? "" : KindWithoutScale(array.dtype());
    Raise(PyExc_TypeError,
          "image must be an array of uint8 or uint16 of shape (h, w), (h, w, 3) or (h, w, 4) "
          "(grey, RGB, RGBA); got dtype " +
              std::string(py::str(array.dtype())) + " and shape " + ShapeText(array) +
              (kind.empty() ? "" : ": " + kind + ", which has no fixed scale to turn into grey"));
  }
  if (array.size() == 0) Raise(PyExc_ValueError, "image is empty: shape " + ShapeText(array));
  if (array.shape(0) > UINT32_MAX || array.shape(1) > UINT32_MAX) {
    Raise(PyExc_ValueError, "image of shape " + ShapeText(array) +
                                " is too large: at most 4294967295 rows and columns");
  }
  // Native byte order and rows one after the other, as the rule reads them.
  array = numpy.attr("ascontiguousarray")(array, array.itemsize() == 2 ? "=u2" : "u1");
  PixelLayout layout = LayoutOf(array);
  auto height = static_cast<uint32_t>(array.shape(0));
  auto width = static_cast<uint32_t>(array.shape(1));
  size_t row_bytes = static_cast<size_t>(array.strides(0));
  py::array_t<uint8_t> grey({array.shape(0), array.shape(1)});
  const auto* pixels = static_cast<const uint8_t*>(array.data());
  uint8_t* out = grey.mutable_data();
  {
    py::gil_scoped_release unlocked;
    bool apply_alpha = alpha_is_alpha;
    for (uint32_t y = 0; y < height && !apply_alpha; ++y) {
      apply_alpha = ScanlineHasAlpha(pixels + y * row_bytes, width, layout);
    }
    for (uint32_t y = 0; y < height; ++y) {
      ConvertScanlineToGrey(pixels + y * row_bytes, width, layout, apply_alpha,
                            out + size_t{y} * width);
    }
  }
  return grey;
}

}  // namespace dorvik_python
