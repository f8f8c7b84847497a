"""The OCRmyPDF plugin's hooks called directly, as OCRmyPDF calls them, on
page images of each kind it can hand over."""

from __future__ import annotations

import argparse
import tempfile
import types
import unittest
from pathlib import Path

import numpy
from PIL import Image

import support

support.require_module()
import dorvik  # noqa: E402

try:
    from dorvik import ocrmypdf as plugin
except ImportError as error:
    raise unittest.SkipTest(f"the plugin needs OCRmyPDF (Debian: ocrmypdf): {error}") from error

DPI = (300.0, 300.0)
GREY = support.make_page(120, 170, ["Hook"], seed=9, font_size=50)


def make_page_context(**given):
    options = dict(dorvik_region_size=None, dorvik_sensitivity=None, dorvik_lower_bound=None,
                   dorvik_upper_bound=None, dorvik_pages=True, jobs=1)
    options.update(given)
    return types.SimpleNamespace(options=argparse.Namespace(**options), pageinfo=None)


def with_dpi(image: Image.Image) -> Image.Image:
    image.info["dpi"] = DPI
    return image


def white_of(image: Image.Image) -> numpy.ndarray:
    return numpy.asarray(image.convert("L")) > 127


class HooksTest(unittest.TestCase):
    def test_each_kind_of_page_is_binarised_from_its_grey(self):
        colour = numpy.stack([GREY, GREY // 2, 255 - GREY // 3], axis=2)
        grey_of_colour = numpy.asarray(Image.fromarray(colour).convert("L"))
        pages = {
            "L": (Image.fromarray(GREY), GREY),
            "RGB": (Image.fromarray(colour), grey_of_colour),
            # Palette indices are not grey values: the palette's colours count.
            "P": (Image.fromarray(colour).quantize(colors=64), None),
        }
        parameters = dorvik.suggested_parameters(DPI[0])
        for mode, (image, grey) in pages.items():
            with self.subTest(mode=mode):
                if grey is None:
                    grey = numpy.asarray(image.convert("L"))
                result = plugin.filter_ocr_image(make_page_context(), with_dpi(image))
                self.assertEqual((result.mode, result.size, result.info["dpi"]), ("1", image.size, DPI))
                numpy.testing.assert_array_equal(white_of(result), dorvik.binarize(grey, *parameters))

    def test_given_options_replace_the_suggested_ones_one_by_one(self):
        suggested = dorvik.suggested_parameters(DPI[0])
        cases = [
            (dict(dorvik_region_size=15), (15, *suggested[1:])),
            (dict(dorvik_sensitivity=0.3, dorvik_upper_bound=255), (suggested[0], 0.3, suggested[2], 255)),
            (dict(dorvik_region_size=9, dorvik_sensitivity=-0.2, dorvik_lower_bound=30,
                  dorvik_upper_bound=220), (9, -0.2, 30, 220)),
        ]
        for given, parameters in cases:
            with self.subTest(given=given):
                result = plugin.filter_ocr_image(make_page_context(**given), with_dpi(Image.fromarray(GREY)))
                numpy.testing.assert_array_equal(white_of(result), dorvik.binarize(GREY, *parameters))

    def test_black_and_white_pages_are_left_alone(self):
        bilevel = with_dpi(Image.fromarray(GREY > 128))
        self.assertIs(plugin.filter_ocr_image(make_page_context(), bilevel), bilevel)
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory) / "000001_rasterize.png"
            bilevel.save(path, dpi=(300, 300))
            self.assertEqual(plugin.filter_page_image(make_page_context(), path), path)

    def test_page_images_go_to_a_png_of_their_own(self):
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory) / "000001_visible.jpg"
            Image.fromarray(GREY).save(path, quality=90, dpi=(300, 300))
            before = path.read_bytes()
            output = plugin.filter_page_image(make_page_context(), path)
            self.assertEqual(output.parent, path.parent)
            self.assertEqual(path.read_bytes(), before)
            with Image.open(output) as written, Image.open(path) as page:
                self.assertEqual((written.format, written.mode), ("PNG", "1"))
                self.assertEqual(tuple(round(d) for d in written.info["dpi"]), (300, 300))
                numpy.testing.assert_array_equal(
                    white_of(written),
                    dorvik.binarize(numpy.asarray(page), *dorvik.suggested_parameters(300)))
            self.assertEqual(plugin.filter_page_image(make_page_context(dorvik_pages=False), path), path)


if __name__ == "__main__":
    unittest.main()
