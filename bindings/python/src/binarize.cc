// dorvik.binarize: converts and checks the Python arguments, runs the kernel
// with the GIL released, and unpacks its 1-bit scanlines into a bool array.
//
// numpy and PIL put the top row of a picture first; FreeImage, and so the
// command, puts the bottom row first, and the window reaches one scanline
// before its pixel in that order (or is centred on it). The kernel therefore starts at the array's
// last row and walks up with the negated row stride, and scanline y of the
// kernel is row height - 1 - y of the result.
#include "binarize.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "threshold/binarize_pixels.h"
#include "threshold/grey_view.h"
#include "threshold/remove_specks.h"
#include "threshold/threshold_parameters.h"
#include "threshold/window_placement.h"

namespace py = pybind11;

namespace dorvik_python {
namespace {

// Eight bools for every value of a byte of packed pixels, leftmost pixel (the
// most significant bit) first.
using UnpackTable = std::array<std::array<uint8_t, 8>, 256>;

constexpr UnpackTable MakeUnpackTable() {
  UnpackTable table{};
  for (unsigned value = 0; value < 256; ++value) {
    for (unsigned bit = 0; bit < 8; ++bit) table[value][bit] = (value >> (7 - bit)) & 1u;
  }
  return table;
}

constexpr UnpackTable kUnpackTable = MakeUnpackTable();

struct ResultRows {
  uint8_t* data;
  uint32_t width;
  uint32_t height;
};

// Called by the kernel, possibly on several threads at once, each time for a
// different row: it touches only that row of the result and nothing of Python.
void StoreScanline(void* context, uint32_t y, const uint8_t* bits) {
  const ResultRows& rows = *static_cast<const ResultRows*>(context);
  const UnpackTable& unpack = kUnpackTable;
  uint8_t* row = rows.data + size_t{rows.height - 1 - y} * rows.width;
  uint32_t whole_bytes = rows.width / 8;
  for (uint32_t b = 0; b < whole_bytes; ++b)
    std::memcpy(row + size_t{b} * 8, unpack[bits[b]].data(), 8);
  uint32_t rest = rows.width % 8;
  if (rest != 0) std::memcpy(row + size_t{whole_bytes} * 8, unpack[bits[whole_bytes]].data(), rest);
}

[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

std::string TypeName(const py::handle& value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

std::string ShapeText(const py::array& array) {
  py::tuple shape(array.ndim());
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) shape[axis] = py::int_(array.shape(axis));
  return py::str(shape);
}

// A Python integer, or anything with __index__ such as numpy's integers, if
// it lies in smallest to largest; else the exception of out_of_range, with
// the range's text.
long long ToInteger(const py::object& value, const char* name, long long smallest,
                    long long largest, PyObject* out_of_range, const char* range) {
  if (!PyIndex_Check(value.ptr())) {
    Raise(PyExc_TypeError, std::string(name) + " must be an integer, not " + TypeName(value));
  }
  auto integer = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!integer) throw py::error_already_set();
  int overflow = 0;
  long long number = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
  if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || number < smallest || number > largest) {
    Raise(out_of_range,
          std::string(name) + " = " + std::string(py::str(integer)) + " is outside " + range);
  }
  return number;
}

// Like the command's integer arguments, a C int.
int32_t ToCInt(const py::object& value, const char* name) {
  return static_cast<int32_t>(ToInteger(value, name, INT32_MIN, INT32_MAX, PyExc_OverflowError,
                                        "the C int range -2147483648 to 2147483647"));
}

// Any real number, NaN and the infinities included.
double ToDouble(const py::object& value, const char* name) {
  double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    Raise(PyExc_TypeError, std::string(name) + " must be a real number, not " + TypeName(value));
  }
  return number;
}

// The range of the command's --despeckle.
uint32_t ToDespeckleArea(const py::object& despeckle) {
  return static_cast<uint32_t>(ToInteger(despeckle, "despeckle", 0, UINT32_MAX, PyExc_ValueError,
                                         "0 to 4294967295, the range of --despeckle"));
}

// The kernel's packed scanlines, kept whole for a stage that needs every row.
struct PackedRows {
  uint8_t* data;
  size_t row_bytes;
};

void StorePackedScanline(void* context, uint32_t y, const uint8_t* bits) {
  const PackedRows& rows = *static_cast<const PackedRows*>(context);
  std::memcpy(rows.data + size_t{y} * rows.row_bytes, bits, rows.row_bytes);
}

// True or False only, so that a misspelt value is not read as a wish.
WindowPlacement ToPlacement(const py::object& centred) {
  if (!PyBool_Check(centred.ptr())) {
    Raise(PyExc_TypeError, "centred must be True or False, not " + TypeName(centred));
  }
  return centred.ptr() == Py_True ? WindowPlacement::kCentred : WindowPlacement::kOneBefore;
}

unsigned ToThreadCount(const py::object& threads) {
  if (threads.is_none()) return 0;
  int32_t count = ToCInt(threads, "threads");
  if (count < 1) {
    Raise(PyExc_ValueError, "threads = " + std::to_string(count) +
                                ": give at least 1, or None for one thread per CPU");
  }
  return static_cast<unsigned>(count);
}

}  // namespace

// The picture as a 2-D uint8 array whose columns lie next to each other and
// whose rows do not overlap; any other row stride, negative ones included,
// is used as it is.
GreyView BottomUpScanlines(const py::array& pixels) {
  auto height = static_cast<uint32_t>(pixels.shape(0));
  auto width = static_cast<uint32_t>(pixels.shape(1));
  py::ssize_t row_stride = pixels.strides(0);
  const auto* bottom_row =
      static_cast<const uint8_t*>(pixels.data()) + static_cast<ptrdiff_t>(height - 1) * row_stride;
  // A single row has no neighbour to step to; its stride may be anything.
  ptrdiff_t stride = height == 1 ? ptrdiff_t{width} : -row_stride;
  return {bottom_row, stride, width, height};
}

py::array ToPixelArray(const py::object& image) {
  py::array array = py::array::ensure(image);
  if (!array) {
    Raise(PyExc_TypeError,
          "image must be a 2-D uint8 array or have the array interface, not " + TypeName(image));
  }
  if (array.ndim() != 2 || array.dtype().kind() != 'u' || array.itemsize() != 1) {
    std::string message =
        "image must be a 2-D array of uint8, one grey value per pixel; got dtype " +
        std::string(py::str(array.dtype())) + " and shape " + ShapeText(array);
    bool colour = array.ndim() == 3 && (array.shape(2) == 3 || array.shape(2) == 4);
    bool sixteen_bits = array.ndim() == 2 && array.dtype().kind() == 'u' && array.itemsize() == 2;
    if (colour || sixteen_bits) {
      message += colour ? ": a colour picture" : ": 16 bits a pixel";
      message += ", turn it into 8-bit grey first with dorvik.to_grey(image)";
    }
    Raise(PyExc_TypeError, message);
  }
  if (array.size() == 0) Raise(PyExc_ValueError, "image is empty: shape " + ShapeText(array));
  if (array.shape(0) > UINT32_MAX || array.shape(1) > UINT32_MAX) {
    Raise(PyExc_ValueError, "image of shape " + ShapeText(array) +
                                " is too large: at most 4294967295 rows and columns");
  }
  py::ssize_t width = array.shape(1);
  py::ssize_t row_stride = array.strides(0);
  bool columns_apart = width > 1 && array.strides(1) != 1;
  bool rows_overlap =
      array.shape(0) > 1 && (row_stride >= 0 ? row_stride < width : row_stride > -width);
  if (columns_apart || rows_overlap) {
    array = py::module_::import("numpy").attr("ascontiguousarray")(array);
  }
  return array;
}

py::array Binarize(const py::object& image, const py::object& region_size,
                   const py::object& sensitivity, const py::object& lower_bound,
                   const py::object& upper_bound, const py::object& despeckle,
                   const py::object& threads, const py::object& centred) {
  py::array pixels = ToPixelArray(image);
  int32_t region = ToCInt(region_size, "region_size");
  double factor = ToDouble(sensitivity, "sensitivity");
  int32_t lower = ToCInt(lower_bound, "lower_bound");
  int32_t upper = ToCInt(upper_bound, "upper_bound");
  uint32_t despeckle_area = ToDespeckleArea(despeckle);
  unsigned thread_count = ToThreadCount(threads);
  WindowPlacement placement = ToPlacement(centred);

  auto height = static_cast<uint32_t>(pixels.shape(0));
  auto width = static_cast<uint32_t>(pixels.shape(1));
  py::array result = py::array_t<bool>({pixels.shape(0), pixels.shape(1)});
  ResultRows rows{static_cast<uint8_t*>(result.mutable_data()), width, height};

  GreyView scanlines = BottomUpScanlines(pixels);
  BinarizeParameters parameters = {{region, factor, lower, upper}, placement};
  bool done;
  if (despeckle_area == 0) {
    py::gil_scoped_release unlocked;
    done = BinarizePixels(scanlines, parameters, thread_count, KernelPath::kBest, StoreScanline,
                          &rows);
  } else {
    // The stage needs the whole page: it is decided into packed rows first,
    // as the command holds it, then despeckled and unpacked.
    size_t row_bytes = (size_t{width} + 7) / 8;
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[row_bytes * height]);
    if (!packed) throw std::bad_alloc();
    PackedRows packed_rows{packed.get(), row_bytes};
    py::gil_scoped_release unlocked;
    done = BinarizePixels(scanlines, parameters, thread_count, KernelPath::kBest,
                          StorePackedScanline, &packed_rows) &&
           RemoveSpecks(packed.get(), row_bytes, width, height, despeckle_area);
    for (uint32_t y = 0; done && y < height; ++y) {
      StoreScanline(&rows, y, packed.get() + size_t{y} * row_bytes);
    }
  }
  if (!done) throw std::bad_alloc();
  return result;
}

}  // namespace dorvik_python
