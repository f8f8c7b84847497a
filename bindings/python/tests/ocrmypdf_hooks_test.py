"""The OCRmyPDF plugin's hooks called directly, as OCRmyPDF calls them, on
page images of each kind it can hand over."""

from __future__ import annotations

import argparse
import ast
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


ALPHA = numpy.random.default_rng(3).integers(0, 256, GREY.shape, dtype=numpy.uint8)
# v * 257 + 100 scales back to the 8-bit v, rounded to nearest: (255 (257 v + 100) + 32767) // 65535.
GREY_16_SCALED = GREY


def grey_over_white(colour: numpy.ndarray, alpha: numpy.ndarray) -> numpy.ndarray:
    a = alpha[..., None].astype(numpy.float64)
    over = numpy.rint((colour * a + 255 * (255 - a)) / 255).astype(numpy.uint8)
    return numpy.asarray(Image.fromarray(over).convert("L"))


def make_page_context(pageinfo=None, **given):
    options = dict(dorvik_region_size=None, dorvik_sensitivity=None, dorvik_lower_bound=None,
                   dorvik_upper_bound=None, dorvik_despeckle=None, dorvik_centred=None, dorvik_pages=True,
                   jobs=1)
    options.update(given)
    return types.SimpleNamespace(options=argparse.Namespace(**options), pageinfo=pageinfo)


def with_dpi(image: Image.Image, dpi=DPI) -> Image.Image:
    image.info["dpi"] = dpi
    return image


def white_of(image: Image.Image) -> numpy.ndarray:
    return numpy.asarray(image.convert("L")) > 127


class HooksTest(unittest.TestCase):
    def test_each_kind_of_page_is_binarized_from_its_grey(self):
        colour = numpy.stack([GREY, GREY // 2, 255 - GREY // 3], axis=2)
        grey_of_colour = numpy.asarray(Image.fromarray(colour).convert("L"))
        pages = {
            "L": (Image.fromarray(GREY), GREY),
            "RGB": (Image.fromarray(colour), grey_of_colour),
            # Palette indices are not grey values: the palette's colours count.
            "P": (Image.fromarray(colour).quantize(colors=64), None),
            # PIL's convert("L") would drop the alpha and the low 8 bits.
            "RGBA": (Image.fromarray(numpy.dstack([colour, ALPHA])), grey_over_white(colour, ALPHA)),
            "I;16": (Image.fromarray(GREY.astype(numpy.uint16) * 257 + 100), GREY_16_SCALED),
        }
        for mode, (image, grey) in pages.items():
            with self.subTest(mode=mode):
                if grey is None:
                    grey = numpy.asarray(image.convert("L"))
                result = plugin.filter_ocr_image(make_page_context(), with_dpi(image))
                self.assertEqual((result.mode, result.size, result.info["dpi"]), ("1", image.size, DPI))
                parameters = dorvik.auto_parameters(grey, DPI)
                numpy.testing.assert_array_equal(white_of(result),
                                                 dorvik.binarize(grey, *parameters, **parameters.stages))

    def test_both_resolutions_count(self):
        """The image's own resolution, else its size over the page's: both go
        to the automatic choice."""
        height, width = GREY.shape
        chosen = dorvik.auto_parameters(GREY, (300, 250))
        upright = types.SimpleNamespace(width_inches=width / 300, height_inches=height / 250)
        turned = types.SimpleNamespace(width_inches=height / 250, height_inches=width / 300)
        cases = [
            ("the image's own", with_dpi(Image.fromarray(GREY), (300, 250)), None),
            ("from the page", Image.fromarray(GREY), upright),
            ("from the page, 72 dpi being no resolution", with_dpi(Image.fromarray(GREY), (72, 72)), upright),
            ("from a page turned by a quarter", Image.fromarray(GREY), turned),
        ]
        for name, image, pageinfo in cases:
            with self.subTest(name):
                result = plugin.filter_ocr_image(make_page_context(pageinfo), image)
                numpy.testing.assert_allclose(result.info["dpi"], (300, 250))
                numpy.testing.assert_array_equal(white_of(result), dorvik.binarize(GREY, *chosen, **chosen.stages))

    def test_the_plugin_imports_nothing_private_of_ocrmypdf(self):
        tree = ast.parse(Path(plugin.__file__).read_text())
        names = [alias.name for node in ast.walk(tree) if isinstance(node, ast.Import)
                 for alias in node.names]
        names += [node.module for node in ast.walk(tree)
                  if isinstance(node, ast.ImportFrom) and node.module]
        for name in names:
            if name.split(".")[0] == "ocrmypdf":
                self.assertFalse(any(part.startswith("_") for part in name.split(".")), name)

    def test_given_options_replace_the_chosen_ones_one_by_one(self):
        suggested = dorvik.auto_parameters(GREY, DPI)
        chosen_despeckle = suggested.despeckle
        self.assertGreater(chosen_despeckle, 0)
        cases = [
            (dict(dorvik_region_size=15), (15, *suggested[1:]), chosen_despeckle),
            (dict(dorvik_sensitivity=0.3, dorvik_upper_bound=255), (suggested[0], 0.3, suggested[2], 255),
             chosen_despeckle),
            (dict(dorvik_region_size=9, dorvik_sensitivity=-0.2, dorvik_lower_bound=30,
                  dorvik_upper_bound=220), (9, -0.2, 30, 220), chosen_despeckle),
            (dict(dorvik_despeckle=0), tuple(suggested), 0),
            (dict(dorvik_despeckle=500, dorvik_region_size=15), (15, *suggested[1:]), 500),
        ]
        cases.append((dict(dorvik_centred=False), tuple(suggested), chosen_despeckle))
        for given, parameters, despeckle in cases:
            with self.subTest(given=given):
                result = plugin.filter_ocr_image(make_page_context(**given), with_dpi(Image.fromarray(GREY)))
                centred = given.get("dorvik_centred", suggested.centred)
                expected = dorvik.binarize(GREY, *parameters, despeckle=despeckle, centred=centred)
                numpy.testing.assert_array_equal(white_of(result), expected)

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
                    dorvik.binarize(numpy.asarray(page),
                                    *dorvik.auto_parameters(numpy.asarray(page), (300, 300))))
            self.assertEqual(plugin.filter_page_image(make_page_context(dorvik_pages=False), path), path)


if __name__ == "__main__":
    unittest.main()
