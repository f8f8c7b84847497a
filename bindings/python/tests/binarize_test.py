"""dorvik.binarize against the dorvik command: the same picture and parameters
give the command's filtered.tif, pixel for pixel, whatever the array's layout
and the thread count."""

from __future__ import annotations

import math
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

import numpy
from PIL import Image

import support

support.require_module()
import dorvik  # noqa: E402

INT_MIN, INT_MAX = -(2**31), 2**31 - 1


def random_picture(height: int, width: int, seed: int) -> numpy.ndarray:
    return numpy.random.default_rng(seed).integers(0, 256, (height, width), dtype=numpy.uint8)


PICTURES = {
    "1 x 1": numpy.array([[137]], dtype=numpy.uint8),
    "one row": random_picture(1, 29, 1),
    "one column": random_picture(23, 1, 2),
    "width 21, not a multiple of 8 or 16": random_picture(13, 21, 3),
    # A 600-dpi cut-out: 10-point type is about 80 pixels high.
    "600-dpi page cut-out": support.make_page(170, 250, ["Dorvik", "page"], seed=4, font_size=64)[:, 20:],
}

# (region_size, sensitivity, lower_bound, upper_bound): every case of the rule
# that the command runs without failing.
PARAMETERS = [
    (3, 0.0, 0, 255),  # the only window centred on its pixel
    (1, 0.5, 0, 255),  # the single position one column and one scanline before
    (2, -0.2, 0, 255),  # an even window
    (15, -0.2, 0, 255),
    (31, 0.3, 40, 200),  # both bounds decide some pixels
    (181, -0.5, 0, 255),  # the largest window whose sums fit on any picture
    (500, 0.2, 0, 255),  # beyond that, and beyond every picture here
    (0, 0.2, 100, 200),  # an empty window: NaN statistics
    (-7, 0.2, 100, 200),
    (INT_MAX, 0.1, 0, 255),
    (5, math.inf, 0, 255),
    (5, -math.inf, 0, 255),
    (5, 1e300, 0, 255),  # a threshold far beyond the 32-bit range
    (5, 0.0, 200, 50),  # lower bound above the upper one
    (5, 0.0, 256, 300),  # every pixel black
    (5, 0.0, -1, -1),  # every pixel white
    (9, -0.2, INT_MIN, INT_MAX),
]


def centred_definition(picture: numpy.ndarray, region_size, sensitivity, lower_bound, upper_bound):
    """The rule with centred windows, written out for small pictures: white as
    a bool array. The scanlines run bottom-up, so the window of a pixel starts
    (region_size - 1) // 2 columns to its left and as many rows below it."""
    height, width = picture.shape
    area = float(region_size * region_size)
    start = (region_size - 1) // 2
    white = numpy.zeros(picture.shape, dtype=bool)
    for row in range(height):
        scanline = height - 1 - row
        for column in range(width):
            values = [
                int(picture[height - 1 - min(max(scanline - start + i, 0), height - 1),
                            min(max(column - start + j, 0), width - 1)])
                for i in range(region_size)
                for j in range(region_size)
            ]
            mean = sum(values) / area
            variance = sum(v * v for v in values) / area - mean * mean
            # A variance rounded below 0 has no root: NaN, whose threshold is 0.
            threshold = math.trunc(math.sqrt(variance) * sensitivity + math.trunc(mean)) if variance >= 0 else 0
            pixel = int(picture[row, column])
            black = pixel < lower_bound or (pixel <= upper_bound and pixel < threshold)
            white[row, column] = not black
    return white


class SameAsCommandTest(unittest.TestCase):
    def assertSameAsCommand(self, picture, parameters, options=(), **keywords):
        expected = support.run_command(picture, *parameters, options=options)
        self.assertEqual((expected.status, expected.output), (0, ""))
        self.assertEqual(expected.size, (picture.shape[1], picture.shape[0]))
        white = dorvik.binarize(picture, *parameters, **keywords)
        self.assertEqual((white.dtype, white.shape), (numpy.dtype(bool), picture.shape))
        mismatches = numpy.argwhere(white != expected.white)
        self.assertEqual(len(mismatches), 0, f"first differing (row, column): {mismatches[:5].tolist()}")

    def test_every_picture_and_parameter_row(self):
        for name, picture in PICTURES.items():
            for parameters in PARAMETERS:
                with self.subTest(picture=name, parameters=parameters):
                    self.assertSameAsCommand(picture, parameters)

    def test_despeckle_is_the_commands(self):
        # Areas that remove some specks, all of them, and none of a picture.
        for name in ("width 21, not a multiple of 8 or 16", "600-dpi page cut-out", "1 x 1"):
            for parameters in [(15, -0.2, 0, 255), (3, 0.0, 0, 255), (5, 0.0, 256, 300)]:
                for despeckle in (1, 6, 200, 4294967295):
                    with self.subTest(picture=name, parameters=parameters, despeckle=despeckle):
                        self.assertSameAsCommand(PICTURES[name], parameters, options=(f"--despeckle={despeckle}",),
                                                 despeckle=despeckle)

    def test_centred_windows(self):
        # Against the definition on the small pictures, odd and even windows
        # and one larger than each of them; and the command's --centred.
        small = {name: picture for name, picture in PICTURES.items() if picture.size < 400}
        for name, picture in small.items():
            for parameters in [(1, 0.2, 0, 255), (2, -0.2, 0, 255), (5, 0.3, 40, 200), (6, -0.5, 0, 255),
                               (31, -0.2, 0, 255)]:
                with self.subTest(picture=name, parameters=parameters):
                    numpy.testing.assert_array_equal(dorvik.binarize(picture, *parameters, centred=True),
                                                     centred_definition(picture, *parameters))
        for name, picture in PICTURES.items():
            for parameters in [(5, 0.3, 40, 200), (6, -0.5, 0, 255), (181, -0.5, 0, 255)]:
                with self.subTest(picture=name, parameters=parameters, command=True):
                    self.assertSameAsCommand(picture, parameters, options=["--centred"], centred=True)

    def test_nan_sensitivity_leaves_only_the_lower_bound(self):
        # No text makes the command read NaN; by the rule every threshold is
        # then 0, so a pixel is black exactly when it is below lower_bound.
        for name, picture in PICTURES.items():
            for region_size, lower_bound, upper_bound in [(5, 0, 255), (31, 120, 130), (0, 90, 10)]:
                with self.subTest(picture=name, region_size=region_size, bounds=(lower_bound, upper_bound)):
                    white = dorvik.binarize(picture, region_size, math.nan, lower_bound, upper_bound)
                    numpy.testing.assert_array_equal(white, picture >= lower_bound)

    def test_a_picture_read_with_pil_from_the_files_the_command_reads(self):
        # The pictures above are arrays saved as PNG; here the array comes
        # from PIL reading a PGM and a BMP, formats that store rows differently.
        picture = support.make_page(90, 130, ["Ink"], seed=5, font_size=40)
        for extension in ("pgm", "bmp"):
            with self.subTest(format=extension):
                with tempfile.TemporaryDirectory() as directory:
                    path = Path(directory) / f"page.{extension}"
                    Image.fromarray(picture).save(path)
                    finished = subprocess.run(
                        [support.command_path(), path.name, "21", "-0.2", "0", "255"],
                        cwd=directory, capture_output=True, text=True,
                    )
                    self.assertEqual((finished.returncode, finished.stdout), (0, ""))
                    with Image.open(Path(directory) / "filtered.tif") as written:
                        expected = numpy.asarray(written.convert("L")) > 127
                    with Image.open(path) as read:
                        white = dorvik.binarize(numpy.asarray(read), 21, -0.2, 0, 255)
                numpy.testing.assert_array_equal(white, expected)

    def test_thread_counts_on_a_picture_large_enough_to_share(self):
        page = support.make_page(1100, 1000, ["Shared", "between", "threads"], seed=6, font_size=120)
        for threads in (None, 1, 3, 64):
            with self.subTest(threads=threads):
                self.assertSameAsCommand(page, (41, -0.2, 0, 255), threads=threads)


class ArrayLayoutTest(unittest.TestCase):
    """A view gives the result of its copy; a PIL image that of its array."""

    BASE = random_picture(97, 131, 7)

    def test_views(self):
        row = self.BASE[0]
        views = {
            "rows reversed (negative row stride)": self.BASE[::-1],
            "a window of the array (row stride above the width)": self.BASE[5:60, 3:50],
            "every third column": self.BASE[::2, ::3],
            "columns reversed": self.BASE[:, ::-1],
            "transposed": self.BASE.T,
            "Fortran order": numpy.asfortranarray(self.BASE),
            "one row repeated (row stride 0)": numpy.broadcast_to(row, (40, row.size)),
            "every third row from the bottom": self.BASE[::-3, 7:],
        }
        for name, view in views.items():
            for parameters in [(15, -0.2, 0, 255), (4, 0.3, 30, 220)]:
                with self.subTest(view=name, parameters=parameters):
                    copy = numpy.ascontiguousarray(view)
                    numpy.testing.assert_array_equal(
                        dorvik.binarize(view, *parameters), dorvik.binarize(copy, *parameters)
                    )

    def test_the_view_is_left_as_it_was(self):
        picture = self.BASE.copy()
        dorvik.binarize(picture[::-1, ::2], 7, 0.1, 0, 255)
        numpy.testing.assert_array_equal(picture, self.BASE)

    def test_pil_images_in_modes_l_and_p(self):
        grey = Image.fromarray(self.BASE)
        palettised = grey.quantize(colors=16)
        for image in (grey, palettised):
            with self.subTest(mode=image.mode):
                numpy.testing.assert_array_equal(
                    dorvik.binarize(image, 9, -0.2, 0, 255),
                    dorvik.binarize(numpy.asarray(image), 9, -0.2, 0, 255),
                )

    def test_numpy_integers_and_floats_as_parameters(self):
        numpy.testing.assert_array_equal(
            dorvik.binarize(self.BASE, numpy.int16(9), numpy.float32(-0.25), numpy.uint8(20), numpy.int64(230)),
            dorvik.binarize(self.BASE, 9, -0.25, 20, 230),
        )


class ConcurrencyTest(unittest.TestCase):
    def test_other_python_threads_run_while_it_works(self):
        page = random_picture(6000, 6000, 8)
        entered = threading.Event()
        counter = [0]
        counted_during_call = []

        def work():
            entered.set()
            before = counter[0]
            dorvik.binarize(page, 51, -0.2, 0, 255, threads=1)
            counted_during_call.append(counter[0] - before)

        # With no forced switches, this thread can only count while the
        # worker is in the call if the call lets go of the GIL.
        switch_interval = sys.getswitchinterval()
        sys.setswitchinterval(100.0)
        try:
            worker = threading.Thread(target=work)
            worker.start()
            entered.wait()
            while worker.is_alive():
                counter[0] += 1
                time.sleep(0)
            worker.join()
        finally:
            sys.setswitchinterval(switch_interval)
        self.assertGreater(counted_during_call[0], 0)

    def test_one_thread_starts_no_thread(self):
        page = random_picture(3000, 3000, 9)

        def most_threads_seen(threads):
            # Python threads of this process are tasks in /proc like the
            # kernel's workers; a watcher counts them while the call runs.
            done = threading.Event()
            counts = []

            def watch():
                while not done.is_set():
                    counts.append(len(os.listdir("/proc/self/task")))

            watcher = threading.Thread(target=watch)
            watcher.start()
            while not counts:
                pass
            for _ in range(3):
                dorvik.binarize(page, 31, -0.2, 0, 255, threads=threads)
            done.set()
            watcher.join()
            return max(counts), counts[0]

        if len(os.sched_getaffinity(0)) < 2:
            self.skipTest("one CPU: every thread count runs on the calling thread")
        most, before = most_threads_seen(4)
        if most <= before:
            self.skipTest("the watcher saw no worker thread even with threads=4")
        most, before = most_threads_seen(1)
        self.assertEqual(most, before)


if __name__ == "__main__":
    unittest.main()
