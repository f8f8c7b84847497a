"""The OCRmyPDF plugin end to end: a two-page PDF of generated pages, one grey
PNG and one colour JPEG, through `ocrmypdf --plugin dorvik.ocrmypdf`.

OCRmyPDF keeps its work folder with -k, in TMPDIR: there the tests find the
page as OCRmyPDF rendered it (the hooks' input) and the image tesseract read
(the first hook's output)."""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy
from PIL import Image, ImageDraw, ImageFont

import support

support.require_module()
import dorvik  # noqa: E402

TOOLS = ["ocrmypdf", "img2pdf", "pdftotext", "pdfimages", "tesseract"]
DPI = 200
PAGE_WORDS = [
    ["quartz", "sphinx", "judge", "vow", "black", "jumping", "fox", "river"],
    ["lazy", "dwarf", "oxen", "mighty", "fjord", "glimpse", "harvest", "window"],
]


def setUpModule():
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        raise unittest.SkipTest(f"the plugin's tests need {', '.join(missing)} "
                                "(Debian: ocrmypdf img2pdf poppler-utils tesseract-ocr-eng)")


def make_pages(directory: Path) -> Path:
    """in.pdf: page 1 a grey PNG, page 2 a colour JPEG, each 5 x 3 inches of
    dark words on even paper (what OCR makes of a poor scan is for the
    benchmark to tell)."""
    files = []
    font = ImageFont.truetype(support.FONT, 56)
    for number, words in enumerate(PAGE_WORDS):
        canvas = Image.new("L", (1000, 600), 225)
        draw = ImageDraw.Draw(canvas)
        draw.text((50, 60), " ".join(words[:4]), fill=40, font=font)
        draw.text((50, 160), " ".join(words[4:]), fill=40, font=font)
        grey = numpy.asarray(canvas)
        if number == 0:
            path = directory / "page1.png"
            Image.fromarray(grey).save(path, dpi=(DPI, DPI))
        else:
            tint = numpy.stack([grey, numpy.clip(grey.astype(int) + 15, 0, 255), grey // 2 + 110], axis=2)
            path = directory / "page2.jpg"
            Image.fromarray(tint.astype(numpy.uint8)).save(path, quality=92, dpi=(DPI, DPI))
        files.append(path)
    pdf = directory / "in.pdf"
    subprocess.run(["img2pdf", *map(str, files), "-o", str(pdf)], check=True)
    return pdf


class Run:
    """One ocrmypdf run in a fresh directory, its work folder kept."""

    def __init__(self, directory: Path, pdf: Path, options: list[str]):
        self.work = Path(tempfile.mkdtemp(dir=directory))
        self.output = self.work / "out.pdf"
        environment = dict(os.environ, TMPDIR=str(self.work))
        self.finished = subprocess.run(
            ["ocrmypdf", "--plugin", "dorvik.ocrmypdf", "-k", *options, str(pdf), str(self.output)],
            capture_output=True, text=True, env=environment,
        )
        kept = list(self.work.glob("ocrmypdf.io.*"))
        self.kept = kept[0] if kept else None

    def text(self, page: int) -> str:
        return subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), str(self.output), "-"],
                              capture_output=True, text=True, check=True).stdout

    def page_images(self) -> list[Image.Image]:
        prefix = self.work / "image"
        subprocess.run(["pdfimages", "-png", str(self.output), str(prefix)], check=True)
        return [Image.open(path) for path in sorted(self.work.glob("image-*.png"))]

    def kept_image(self, name: str) -> Image.Image:
        return Image.open(self.kept / name)


def expected_white(rendered: Image.Image, parameters: dorvik.Parameters) -> numpy.ndarray:
    return dorvik.binarize(numpy.asarray(rendered.convert("L")), *parameters, **parameters.stages)


class PluginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = Path(tempfile.mkdtemp())
        cls.pdf = make_pages(cls.directory)
        cls.originals = [Image.open(cls.directory / "page1.png"), Image.open(cls.directory / "page2.jpg")]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory)

    def assertPagesRead(self, run: Run):
        # Letter case aside: tesseract takes the dot of a leading j for a
        # capital's now and then, whatever the window.
        for page, words in enumerate(PAGE_WORDS, 1):
            read = set(run.text(page).lower().split())
            self.assertEqual([word for word in words if word not in read], [], f"page {page} read as {read}")

    def assertBinarized(self, image: Image.Image, rendered: Image.Image, parameters):
        self.assertEqual(image.mode, "1")
        self.assertEqual(image.size, rendered.size)
        numpy.testing.assert_array_equal(numpy.asarray(image.convert("L")) > 127,
                                         expected_white(rendered, parameters))

    def test_defaults_change_only_the_text_layer(self):
        run = Run(self.directory, self.pdf, [])
        self.assertEqual(run.finished.returncode, 0, run.finished.stderr)
        self.assertPagesRead(run)
        for page in (1, 2):
            rendered = run.kept_image(f"{page:06d}_rasterize.png")
            self.assertEqual(rendered.mode, "L" if page == 1 else "RGB")
            read = run.kept_image(f"{page:06d}_ocr.png")
            # Each page's own choice, as the command's --auto makes it.
            parameters = dorvik.auto_parameters(numpy.asarray(rendered.convert("L")), (DPI, DPI))
            self.assertBinarized(read, rendered, parameters)
            self.assertEqual(tuple(round(d) for d in read.info["dpi"]), (DPI, DPI))
        images = run.page_images()
        self.assertEqual(len(images), 2)
        numpy.testing.assert_array_equal(numpy.asarray(images[0]), numpy.asarray(self.originals[0]))
        numpy.testing.assert_array_equal(numpy.asarray(images[1]), numpy.asarray(self.originals[1]))

    def test_given_parameters_and_one_bit_pages(self):
        # The window's placement, not given, is the page's own choice.
        parameters = dorvik.Parameters(25, 0.1, 20, 230, despeckle=30, centred=True)
        options = ["--force-ocr", "--dorvik-pages", "--dorvik-region-size", "25", "--dorvik-sensitivity",
                   "0.1", "--dorvik-lower-bound", "20", "--dorvik-upper-bound", "230", "--dorvik-despeckle", "30"]
        run = Run(self.directory, self.pdf, options)
        self.assertEqual(run.finished.returncode, 0, run.finished.stderr)
        self.assertPagesRead(run)
        # Page 2 was a JPEG, so OCRmyPDF hands the hook a JPEG of the page.
        visible = [run.kept_image("000001_rasterize.png"), run.kept_image("000002_visible.jpg")]
        for page, image in enumerate(run.page_images()):
            with self.subTest(page=page + 1):
                self.assertBinarized(image, visible[page], parameters)
                self.assertBinarized(run.kept_image(f"{page + 1:06d}_ocr.png"),
                                     run.kept_image(f"{page + 1:06d}_rasterize.png"), parameters)

    def test_bad_options(self):
        cases = [
            (["--dorvik-region-size", "abc"], 2, "argument --dorvik-region-size: 'abc' is not an integer"),
            (["--dorvik-region-size", "0"], 2, "argument --dorvik-region-size: '0' not in valid range"),
            (["--dorvik-sensitivity", "nan"], 2, "argument --dorvik-sensitivity: 'nan' is not a finite number"),
            (["--dorvik-lower-bound", "3000000000"], 2, "argument --dorvik-lower-bound: '3000000000' not in valid range"),
            (["--dorvik-upper-bound", "1.5"], 2, "argument --dorvik-upper-bound: '1.5' is not an integer"),
            (["--dorvik-despeckle", "-1"], 2, "argument --dorvik-despeckle: '-1' not in valid range"),
            (["--dorvik-pages"], 1, "--dorvik-pages needs whole page images: add --force-ocr"),
        ]
        for options, status, message in cases:
            with self.subTest(options=options):
                run = Run(self.directory, self.pdf, options)
                self.assertEqual(run.finished.returncode, status)
                self.assertIn(message, run.finished.stderr)
                self.assertFalse(run.output.exists())


if __name__ == "__main__":
    unittest.main()
