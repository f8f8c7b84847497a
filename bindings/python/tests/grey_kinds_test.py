"""The command's --grey and the Python route (PIL's Image.open, dorvik.to_grey,
dorvik.binarize) on every picture file that the grey tests build
(tests/data/grey, written by its make_pictures.py): the grey that PIL and
numpy give (NAME.expected.pgm), and the same page from the command; and the
kinds that both refuse, named alike."""

from __future__ import annotations

import io
import re
import struct
import subprocess
import tempfile
import unittest
import zlib
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy
from PIL import Image

import support

support.require_module()
import dorvik  # noqa: E402

DATA = Path(__file__).resolve().parents[3] / "tests" / "data" / "grey"

# Each file, its expectation, and whether it carries its resolution.
FILES = [
    ("rgb.png", "rgb", True),
    ("rgba.png", "rgba", True),
    ("palette.png", "palette", True),
    ("palette4.png", "palette4", True),
    ("palette1.png", "palette1", True),
    ("bilevel.png", "bilevel", True),
    ("grey-alpha.png", "grey-alpha", True),
    ("rgb-transparent-colour.png", "rgb-transparent-colour", True),
    ("grey16.png", "grey16", True),
    ("rgb48.png", "rgb48", True),
    ("rgba64.png", "rgba64", True),
    ("rgb555.bmp", "rgb555", True),
    ("rgb565.bmp", "rgb565", True),
    ("unused-alpha.bmp", "unused-alpha", True),
    ("grey.jpg", "grey.jpg", True),
    ("rgb.jpg", "rgb.jpg", True),
    ("cmyk.jpg", "cmyk.jpg", True),
    ("palette.tif", "palette.tif", True),
    ("cmyk.tif", "cmyk", True),
    ("premultiplied.tif", "premultiplied", True),
    ("transparent.tif", "transparent", True),
    ("rgb.tga", "rgb.tga", False),
    ("rgb555.tga", "rgb555.tga", False),
]

# PIL opens 48- and 64-bit PNGs as 8-bit RGB(A), keeping the top byte of each
# value, so that through PIL they are a level off in about a quarter of their
# pixels; their 16-bit values, given as an array, make the command's grey.
PIL_KEEPS_EIGHT_BITS = {"rgb48.png", "rgba64.png"}


def expected_grey(name: str) -> numpy.ndarray:
    with Image.open(DATA / f"{name}.expected.pgm") as expected:
        return numpy.asarray(expected)


def png_16_bit_values(path: Path) -> numpy.ndarray:
    """The values of a 16-bit PNG as make_pictures.py writes it (one IDAT,
    no filter, no interlace), top row first."""
    data = path.read_bytes()
    chunks, offset = {}, 8
    while offset < len(data):
        (length,) = struct.unpack(">I", data[offset:offset + 4])
        chunks[data[offset + 4:offset + 8]] = data[offset + 8:offset + 8 + length]
        offset += 12 + length
    width, height, depth, colour_type = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert depth == 16, path
    channels = {0: 1, 2: 3, 6: 4}[colour_type]
    rows = numpy.frombuffer(zlib.decompress(chunks[b"IDAT"]), dtype=numpy.uint8)
    rows = rows.reshape(height, 1 + 2 * channels * width)
    assert not rows[:, 0].any(), "a row with a filter"
    values = numpy.ascontiguousarray(rows[:, 1:]).view(">u2").reshape(height, width, channels)
    return values[..., 0] if channels == 1 else values


def run_grey(path: Path, parameters, directory: str):
    """dorvik --grey on path: its status, standard error, and the written
    page (True for white), its size and resolution, or None."""
    output = Path(directory) / "grey.tif"
    output.unlink(missing_ok=True)
    finished = subprocess.run(
        [support.command_path(), "--grey", "-o", str(output), str(path),
         *map(support.real_argument, parameters)],
        capture_output=True, text=True)
    if not output.exists():
        return finished.returncode, finished.stderr, None, None, None
    # From memory: PIL's libtiff reader closes the descriptor it is given,
    # which another thread may have opened again by then.
    with Image.open(io.BytesIO(output.read_bytes())) as written:
        white = numpy.asarray(written.convert("L")) > 127
        return finished.returncode, finished.stderr, white, written.size, written.info.get("dpi")


class EveryKindOfFileTest(unittest.TestCase):
    def test_the_python_route_gives_the_grey_of_pil_and_numpy(self):
        for file, expected, _ in FILES:
            with self.subTest(file):
                with Image.open(DATA / file) as image:
                    grey = dorvik.to_grey(image)
                    as_pil_reads = numpy.asarray(image)
                if file in PIL_KEEPS_EIGHT_BITS:
                    values = png_16_bit_values(DATA / file)
                    numpy.testing.assert_array_equal(as_pil_reads, values >> 8)
                    grey = dorvik.to_grey(values)
                numpy.testing.assert_array_equal(grey, expected_grey(expected))

    def test_the_command_writes_the_page_of_that_grey(self):
        jobs = []
        for file, expected, has_resolution in FILES:
            grey = expected_grey(expected)
            jobs.append((file, has_resolution, grey, "the local rule", (5, -0.2, 20, 230),
                         dorvik.binarize(grey, 5, -0.2, 20, 230)))
            # Below the lower bound black, above the upper one white: with the
            # upper bound just below the lower, a global threshold. Levels on
            # both sides of a tenth of the pixels each show a grey a level off.
            deciles = numpy.percentile(grey, numpy.arange(10, 100, 10), method="lower")
            for level in sorted({int(d) - side for d in deciles for side in (0, 1)} - {-1}):
                jobs.append((file, has_resolution, grey, f"white above {level}", (1, 0.0, level + 1, level),
                             grey > level))

        def run(job):
            with tempfile.TemporaryDirectory() as directory:
                return run_grey(DATA / job[0], job[4], directory)

        with ThreadPoolExecutor(8) as pool:
            results = list(pool.map(run, jobs))
        for (file, has_resolution, grey, name, _, white), result in zip(jobs, results):
            with self.subTest(file=file, parameters=name):
                status, errors, written, size, dpi = result
                self.assertIsNotNone(written, errors)
                self.assertEqual(status, 0, errors)
                self.assertEqual(size, (grey.shape[1], grey.shape[0]))
                # A file without a resolution reads as FreeImage's 72 dpi.
                self.assertEqual(dpi, (300, 150) if has_resolution else (72, 72))
                numpy.testing.assert_array_equal(written, white)


class KindsWithoutAFixedScaleTest(unittest.TestCase):
    """Both refuse them, in the command's words for the kind."""

    def test_the_same_words_for_the_same_file(self):
        pictures = {
            "float.tif": (Image.fromarray(numpy.full((4, 5), 0.5, numpy.float32), "F"), "floating point"),
            "int32.tif": (Image.fromarray(numpy.full((4, 5), 1000, numpy.int32), "I"), "signed 32-bit integer"),
        }
        with tempfile.TemporaryDirectory() as directory:
            for name, (picture, kind) in pictures.items():
                with self.subTest(name):
                    path = Path(directory) / name
                    picture.save(path)
                    status, errors, written, _, _ = run_grey(path, (5, -0.2, 20, 230), directory)
                    self.assertNotEqual(status, 0)
                    self.assertIsNone(written)
                    said = re.search(r'" is (.+), which has no fixed scale to turn into grey\n', errors)
                    self.assertIsNotNone(said, errors)
                    self.assertEqual(said.group(1), kind)
                    reason = f"is {kind}, which has no fixed scale to turn into grey"
                    with Image.open(path) as image:
                        with self.assertRaises(TypeError) as raised:
                            dorvik.to_grey(image)
                        self.assertIn(reason, str(raised.exception))
                        with self.assertRaises(TypeError) as raised:
                            dorvik.to_grey(numpy.asarray(image))
                        self.assertIn(f"{kind}, which has no fixed scale to turn into grey",
                                      str(raised.exception))


if __name__ == "__main__":
    unittest.main()
