"""Wrong arguments to dorvik.binarize raise the usual Python errors, each with
a message that names the problem."""

from __future__ import annotations

import unittest

import numpy
from PIL import Image

import support

support.require_module()
import dorvik  # noqa: E402

GREY = numpy.zeros((4, 5), dtype=numpy.uint8)
GOOD = {"region_size": 3, "sensitivity": 0.0, "lower_bound": 0, "upper_bound": 255}


class ErrorsTest(unittest.TestCase):
    def test_wrong_images(self):
        cases = [
            ("a colour array", numpy.zeros((4, 5, 3), dtype=numpy.uint8), TypeError,
             ["shape (4, 5, 3)", "colour", "grey", "dorvik.to_grey"]),
            ("a colour PIL image", Image.new("RGB", (5, 4)), TypeError, ["shape (4, 5, 3)", "colour"]),
            ("a float array", numpy.zeros((4, 5)), TypeError, ["dtype float64", "shape (4, 5)"]),
            ("a signed byte array", numpy.zeros((4, 5), dtype=numpy.int8), TypeError, ["dtype int8"]),
            ("a bool array", numpy.zeros((4, 5), dtype=bool), TypeError, ["dtype bool"]),
            ("a 16-bit array", numpy.zeros((4, 5), dtype=numpy.uint16), TypeError,
             ["dtype uint16", "dorvik.to_grey"]),
            ("a 3-D array of one channel", numpy.zeros((4, 5, 1), dtype=numpy.uint8), TypeError,
             ["2-D", "shape (4, 5, 1)"]),
            ("a 1-D array", numpy.zeros(5, dtype=numpy.uint8), TypeError, ["2-D", "shape (5,)"]),
            ("a list of integers", [[1, 2], [3, 4]], TypeError, ["dtype int64"]),
            ("a string", "page.png", TypeError, ["shape ()"]),
            ("an array without rows", numpy.zeros((0, 5), dtype=numpy.uint8), ValueError,
             ["empty", "shape (0, 5)"]),
            ("an array without columns", numpy.zeros((4, 0), dtype=numpy.uint8), ValueError,
             ["empty", "shape (4, 0)"]),
        ]
        for name, image, error, phrases in cases:
            with self.subTest(name):
                with self.assertRaises(error) as raised:
                    dorvik.binarize(image, **GOOD)
                for phrase in phrases:
                    self.assertIn(phrase, str(raised.exception))

    def test_wrong_numbers(self):
        cases = [
            ({"region_size": 2**31}, OverflowError, ["region_size", "2147483648", "C int"]),
            ({"lower_bound": -(2**31) - 1}, OverflowError, ["lower_bound", "-2147483649"]),
            ({"upper_bound": 10**30}, OverflowError, ["upper_bound"]),
            ({"threads": 2**40}, OverflowError, ["threads"]),
            ({"region_size": 3.0}, TypeError, ["region_size", "integer", "float"]),
            ({"upper_bound": "255"}, TypeError, ["upper_bound", "str"]),
            ({"sensitivity": "0.5"}, TypeError, ["sensitivity", "str"]),
            ({"sensitivity": 10**400}, OverflowError, []),
            ({"threads": 0}, ValueError, ["threads", "at least 1"]),
            ({"threads": -2}, ValueError, ["threads"]),
            ({"centred": 1}, TypeError, ["centred", "True or False", "int"]),
            ({"centred": "no"}, TypeError, ["centred", "str"]),
        ]
        for change, error, phrases in cases:
            with self.subTest(change):
                with self.assertRaises(error) as raised:
                    dorvik.binarize(GREY, **{**GOOD, **change})
                for phrase in phrases:
                    self.assertIn(phrase, str(raised.exception))

    def test_threads_is_keyword_only(self):
        with self.assertRaises(TypeError):
            dorvik.binarize(GREY, 3, 0.0, 0, 255, 2)


if __name__ == "__main__":
    unittest.main()
