"""dorvik.auto_parameters: the same numbers whatever form the picture comes in,
the command's text for them, its errors, and the command's own --auto line."""

from __future__ import annotations

import math
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy
from PIL import Image

import support

support.require_module()
import dorvik  # noqa: E402

PAGE = support.make_page(300, 420, ["Dorvik reads", "the page itself", "and chooses"], seed=8, font_size=30)


class AutoParametersTest(unittest.TestCase):
    def test_valid_numbers_that_binarize_takes(self):
        chosen = dorvik.auto_parameters(PAGE)
        self.assertIsInstance(chosen, dorvik.Parameters)
        self.assertEqual(chosen.region_size % 2, 1)
        self.assertTrue(1 <= chosen.region_size <= max(PAGE.shape))
        self.assertAlmostEqual(chosen.sensitivity * 20, round(chosen.sensitivity * 20), places=9)
        self.assertTrue(0 <= chosen.lower_bound <= chosen.upper_bound <= 255)
        self.assertEqual(dorvik.binarize(PAGE, *chosen).shape, PAGE.shape)

    def test_same_choice_for_every_form_of_the_same_picture(self):
        wider = numpy.zeros((PAGE.shape[0], PAGE.shape[1] + 7), dtype=numpy.uint8)
        wider[:, : PAGE.shape[1]] = PAGE
        forms = {
            "padded rows": wider[:, : PAGE.shape[1]],
            "PIL L image": Image.fromarray(PAGE),
            "Fortran order": numpy.asfortranarray(PAGE),
        }
        expected = dorvik.auto_parameters(PAGE)
        for name, form in forms.items():
            with self.subTest(name):
                self.assertEqual(dorvik.auto_parameters(form), expected)

    def test_one_number_is_the_resolution_both_ways(self):
        # A blank page takes its window from the resolution.
        blank = numpy.full((500, 400), 210, dtype=numpy.uint8)
        for dpi in (300, 600.0, numpy.float64(150)):
            with self.subTest(dpi=dpi):
                self.assertEqual(dorvik.auto_parameters(blank, dpi), dorvik.auto_parameters(blank, (dpi, dpi)))
        self.assertNotEqual(dorvik.auto_parameters(blank, 300), dorvik.auto_parameters(blank, 600))

    def test_resolution_does_not_move_a_page_of_text(self):
        unknown = dorvik.auto_parameters(PAGE)
        for dpi in [(0, 0), (72, 72), (2.54, 2.54), (300, 300), (600, 1200)]:
            with self.subTest(dpi=dpi):
                self.assertEqual(dorvik.auto_parameters(PAGE, dpi=dpi), unknown)

    def test_errors(self):
        cases = [
            (TypeError, numpy.zeros((4, 4, 3), dtype=numpy.uint8), None),
            (TypeError, numpy.zeros((4, 4), dtype=numpy.float32), None),
            (ValueError, numpy.zeros((0, 4), dtype=numpy.uint8), None),
            (ValueError, PAGE, (300,)),
            (ValueError, PAGE, (300, 300, 300)),
            (ValueError, PAGE, -300),
            (ValueError, PAGE, math.inf),
            (ValueError, PAGE, (math.nan, 300)),
            (ValueError, PAGE, (-1, 300)),
            (TypeError, PAGE, ("300", 300)),
        ]
        for error, image, dpi in cases:
            with self.subTest(error=error.__name__, dpi=dpi, shape=getattr(image, "shape", None)):
                with self.assertRaises(error):
                    dorvik.auto_parameters(image, dpi=dpi)


class ParametersTextTest(unittest.TestCase):
    def test_text_is_the_commands_and_reads_back(self):
        cases = [
            (dorvik.Parameters(131, -1.4, 0, 170), "131 -1.4 0 170"),
            (dorvik.Parameters(75, -1.0, 0, 150), "75 -1 0 150"),
            (dorvik.Parameters(3, 0.1 + 0.2, 0, 255), "3 0.30000000000000004 0 255"),
            (dorvik.Parameters(101, -0.8, 0, 160, despeckle=12), "--despeckle=12 101 -0.8 0 160"),
            (dorvik.Parameters(101, -0.8, 0, 160, despeckle=0), "101 -0.8 0 160"),
            (dorvik.Parameters(101, -0.8, 0, 160, centred=True), "--centred 101 -0.8 0 160"),
            (dorvik.Parameters(7, 0.5, 1, 2, despeckle=4, centred=True), "--centred --despeckle=4 7 0.5 1 2"),
        ]
        for parameters, text in cases:
            with self.subTest(text):
                self.assertEqual(str(parameters), text)
        chosen = dorvik.auto_parameters(PAGE)
        *options, region, sensitivity, lower, upper = str(chosen).split()
        self.assertEqual((int(region), float(sensitivity), int(lower), int(upper)), tuple(chosen))
        expected = (["--centred"] if chosen.centred else []) + ([f"--despeckle={chosen.despeckle}"] if chosen.despeckle else [])
        self.assertEqual(options, expected)

    def test_stages_take_part_in_equality(self):
        self.assertEqual(dorvik.Parameters(5, -1.0, 0, 9, despeckle=3), dorvik.Parameters(5, -1.0, 0, 9, despeckle=3))
        self.assertNotEqual(dorvik.Parameters(5, -1.0, 0, 9, despeckle=3), dorvik.Parameters(5, -1.0, 0, 9))
        self.assertNotEqual(dorvik.Parameters(5, -1.0, 0, 9, centred=True), dorvik.Parameters(5, -1.0, 0, 9))
        self.assertEqual(dorvik.Parameters(5, -1.0, 0, 9), (5, -1.0, 0, 9))


class SameAsCommandTest(unittest.TestCase):
    def test_the_commands_auto_line(self):
        help_text = subprocess.run([support.command_path(), "--help"], capture_output=True, text=True)
        if "--auto" not in help_text.stdout + help_text.stderr:
            self.skipTest("this dorvik command has no --auto")
        with tempfile.TemporaryDirectory() as directory:
            pages = {"no resolution": None, "300 dpi": (300, 300)}
            for name, dpi in pages.items():
                with self.subTest(name):
                    path = Path(directory) / "page.png"
                    Image.fromarray(PAGE).save(path, **({"dpi": dpi} if dpi else {}))
                    finished = subprocess.run(
                        [support.command_path(), "--auto", "-o", str(Path(directory) / "out.tif"), str(path)],
                        capture_output=True,
                        text=True,
                    )
                    self.assertEqual(finished.returncode, 0, finished.stdout + finished.stderr)
                    line = re.search(r'page 1: (.*)$', finished.stderr, re.MULTILINE)
                    self.assertIsNotNone(line, finished.stderr)
                    with Image.open(path) as saved:
                        saved_dpi = saved.info.get("dpi")
                    self.assertEqual(line.group(1), str(dorvik.auto_parameters(PAGE, dpi=saved_dpi)))


if __name__ == "__main__":
    unittest.main()
