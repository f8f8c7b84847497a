"""dorvik.to_grey against PIL's convert("L") for palette and 8-bit RGB
pictures and against numpy for the 16-bit and alpha rules, on one table of
pictures built in memory; its errors; and the same grey as the command's
--grey, once the command has it."""

from __future__ import annotations

import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy
from PIL import Image

import support

support.require_module()
import dorvik  # noqa: E402

HEIGHT, WIDTH = 7, 13
random = numpy.random.default_rng(16)


def pil_grey(rgb: numpy.ndarray) -> numpy.ndarray:
    return numpy.asarray(Image.fromarray(rgb.astype(numpy.uint8), "RGB").convert("L"))


def scale_16(values: numpy.ndarray) -> numpy.ndarray:
    # 255 v / 65535 never falls half-way, so rounding is the rule's division.
    return numpy.rint(values.astype(numpy.float64) * 255 / 65535).astype(numpy.uint8)


def over_white(rgba: numpy.ndarray) -> numpy.ndarray:
    rgba = rgba.astype(numpy.float64)
    alpha = rgba[..., 3:4]
    return numpy.rint((rgba[..., :3] * alpha + 255 * (255 - alpha)) / 255).astype(numpy.uint8)


rgb = random.integers(0, 256, (HEIGHT, WIDTH, 3), dtype=numpy.uint8)
rgb[0, :4] = [[0, 0, 0], [255, 255, 255], [255, 0, 0], [0, 0, 255]]
alpha = random.integers(0, 256, (HEIGHT, WIDTH), dtype=numpy.uint8)
alpha[0, :3] = [0, 255, 1]
rgba = numpy.dstack([rgb, alpha])
rgba[0, 2, :3] = 127  # at alpha 1: 254.996..., just below 255
unused_alpha = numpy.dstack([rgb, numpy.zeros((HEIGHT, WIDTH), dtype=numpy.uint8)])
grey16 = random.integers(0, 65536, (HEIGHT, WIDTH), dtype=numpy.uint16)
grey16[0, :6] = [0, 128, 129, 32767, 32768, 65535]
rgb48 = random.integers(0, 65536, (HEIGHT, WIDTH, 3), dtype=numpy.uint16)
rgba64 = random.integers(0, 65536, (HEIGHT, WIDTH, 4), dtype=numpy.uint16)
grey8 = random.integers(0, 256, (HEIGHT, WIDTH), dtype=numpy.uint8)
grey_alpha = numpy.dstack([grey8, alpha])
palette = Image.fromarray(rgb).quantize(colors=40)
transparent_palette = palette.copy()
transparent_palette.info["transparency"] = 3
bilevel = Image.fromarray(rgb[..., 1] > 127)
cmyk = Image.fromarray(random.integers(0, 256, (HEIGHT, WIDTH, 4), dtype=numpy.uint8), "CMYK")
mode_i = Image.fromarray(grey16.astype(numpy.int32), "I")
key = tuple(int(c) for c in rgb[2, 5])
keyed = Image.fromarray(rgb)
keyed.info["transparency"] = key
keyed_alpha = numpy.where((rgb == key).all(axis=-1), 0, 255)

CASES = [
    ("uint8 grey, unchanged", grey8, grey8),
    ("PIL L, unchanged", Image.fromarray(grey8), grey8),
    ("uint8 RGB", rgb, pil_grey(rgb)),
    ("PIL RGB", Image.fromarray(rgb), pil_grey(rgb)),
    ("PIL RGBX", Image.fromarray(rgb).convert("RGBX"), pil_grey(rgb)),
    ("PIL P", palette, numpy.asarray(palette.convert("L"))),
    ("PIL CMYK", cmyk, numpy.asarray(cmyk.convert("L"))),
    ("PIL P, its transparency ignored", transparent_palette, numpy.asarray(palette.convert("L"))),
    ("PIL 1", bilevel, numpy.where(rgb[..., 1] > 127, 255, 0)),
    ("uint8 RGBA", rgba, pil_grey(over_white(rgba))),
    ("PIL RGBA", Image.fromarray(rgba), pil_grey(over_white(rgba))),
    ("uint8 RGBA, every alpha 0", unused_alpha, pil_grey(rgb)),
    ("PIL RGB with a transparent colour", keyed, pil_grey(over_white(numpy.dstack([rgb, keyed_alpha])))),
    ("PIL LA", Image.fromarray(grey_alpha, "LA"),
     over_white(numpy.dstack([grey8, grey8, grey8, alpha]))[..., 0]),
    ("uint16 grey", grey16, scale_16(grey16)),
    ("uint16 grey, big-endian", grey16.astype(">u2"), scale_16(grey16)),
    ("PIL I;16", Image.fromarray(grey16), scale_16(grey16)),
    ("PIL I, 0 to 65535", mode_i, scale_16(grey16)),
    ("uint16 RGB", rgb48, pil_grey(scale_16(rgb48))),
    ("uint16 RGBA", rgba64, pil_grey(over_white(scale_16(rgba64)))),
    ("uint16 RGBA, alpha below 129 (0 once scaled)",
     numpy.dstack([rgb48, numpy.full((HEIGHT, WIDTH), 128, numpy.uint16)]), pil_grey(scale_16(rgb48))),
    ("a view: every other column, rows upside down", rgb[::-1, ::2], pil_grey(rgb[::-1, ::2])),
    ("a Fortran-order copy", rgb.copy(order="F"), pil_grey(rgb)),
]


class ToGreyTest(unittest.TestCase):
    def test_each_kind_matches_pil_and_numpy(self):
        for name, image, expected in CASES:
            with self.subTest(name):
                grey = dorvik.to_grey(image)
                self.assertEqual(grey.dtype, numpy.uint8)
                self.assertEqual(grey.shape, numpy.shape(expected))
                numpy.testing.assert_array_equal(grey, expected)

    def test_the_result_is_a_new_array(self):
        picture = grey8.copy()
        grey = dorvik.to_grey(picture)
        grey[0, 0] ^= 1
        self.assertEqual(picture[0, 0], grey8[0, 0])

    def test_what_has_no_fixed_scale_is_refused(self):
        cases = [
            ("a float array", numpy.zeros((4, 5)), TypeError, ["dtype float64", "floating point"]),
            ("a signed 16-bit array", numpy.zeros((4, 5), dtype=numpy.int16), TypeError,
             ["int16", ": signed 16-bit, which has no fixed scale"]),
            ("a 32-bit integer array", numpy.zeros((4, 5), dtype=numpy.uint32), TypeError,
             ["uint32", ": 32-bit integer, which has no fixed scale"]),
            ("a complex array", numpy.zeros((4, 5), dtype=numpy.complex64), TypeError, ["complex"]),
            ("two channels", numpy.zeros((4, 5, 2), dtype=numpy.uint8), TypeError, ["(4, 5, 2)"]),
            ("a 1-D array", numpy.zeros(5, dtype=numpy.uint8), TypeError, ["(5,)"]),
            ("no rows", numpy.zeros((0, 5, 3), dtype=numpy.uint8), ValueError, ["empty"]),
            ("PIL F", Image.new("F", (5, 4)), TypeError, ["'F' is floating point"]),
            ("PIL HSV", Image.new("HSV", (5, 4)), TypeError, ["'HSV'"]),
            ("PIL I beyond 65535", Image.fromarray(numpy.full((4, 5), 65536, numpy.int32), "I"),
             ValueError, ["0 to 65535", "65536"]),
            ("PIL I below 0", Image.fromarray(numpy.full((4, 5), -1, numpy.int32), "I"),
             ValueError, ["-1"]),
        ]
        for name, image, error, phrases in cases:
            with self.subTest(name):
                with self.assertRaises(error) as raised:
                    dorvik.to_grey(image)
                for phrase in phrases:
                    self.assertIn(phrase, str(raised.exception))


class SameAsTheCommandTest(unittest.TestCase):
    """The command's --grey thresholds the same grey page: its file equals
    binarize() of to_grey()."""

    def test_colour_palette_and_16_bit_files(self):
        pictures = {
            "rgb.png": Image.fromarray(rgb),
            "rgba.png": Image.fromarray(rgba),
            "palette.png": palette,
            "keyed.png": keyed,
            "grey16.png": Image.fromarray(grey16),
        }
        parameters = (5, -0.2, 20, 230)
        with tempfile.TemporaryDirectory() as directory:
            for name, picture in pictures.items():
                with self.subTest(name):
                    picture.save(Path(directory) / name, dpi=(300, 150))
                    finished = subprocess.run(
                        [support.command_path(), "--grey", name, *map(support.real_argument, parameters)],
                        cwd=directory, capture_output=True, text=True)
                    if finished.returncode == 2 and "--grey" in finished.stdout + finished.stderr:
                        self.skipTest("the command has no --grey yet")
                    self.assertEqual(finished.returncode, 0, finished.stderr)
                    with Image.open(Path(directory) / "filtered.tif") as written:
                        self.assertEqual(written.info["dpi"], (300, 150))
                        white = numpy.asarray(written.convert("L")) > 127
                    with Image.open(Path(directory) / name) as loaded:
                        expected = dorvik.binarize(dorvik.to_grey(loaded), *parameters)
                    numpy.testing.assert_array_equal(white, expected)


if __name__ == "__main__":
    unittest.main()
