"""OCRmyPDF plugin: tesseract reads the page as dorvik binarizes it.

    ocrmypdf --plugin dorvik.ocrmypdf in.pdf out.pdf

The image that OCRmyPDF hands to tesseract is turned into grey by
dorvik.to_grey (the command's --grey) and binarized; the visible page stays
as it was, only the text layer changes. With --dorvik-pages each page image
in the output is replaced by its 1-bit result too. Each parameter not given
is the one auto_parameters() chooses for the page, as `dorvik --auto` would,
from the page's own pixels and both of its resolutions. The plugin keeps to OCRmyPDF's public plugin interface:
its hooks, its options and the page's PageInfo.
"""

from __future__ import annotations

import argparse
import math
import os
from pathlib import Path

from ocrmypdf import hookimpl
from ocrmypdf.exceptions import BadArgsError
from PIL import Image

import dorvik

_C_INT_MIN = -(2**31)
_C_INT_MAX = 2**31 - 1
_THROUGH_RGB = {"YCbCr", "LAB", "HSV", "F"}


def _integer_in(low: int, high: int):
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not an integer") from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"{text!r} not in valid range ({low}, {high})")
        return value

    parse.__name__ = "int"
    return parse


def _finite_real(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number")
    return value


_finite_real.__name__ = "float"


@hookimpl
def add_options(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group(
        "dorvik",
        "Binarize the image that tesseract reads by dorvik's local adaptive threshold. "
        "Each value not given is chosen for each page from the page itself, as dorvik --auto "
        "chooses it.",
    )
    group.add_argument(
        "--dorvik-region-size",
        type=_integer_in(1, _C_INT_MAX),
        metavar="PIXELS",
        help="Side of the square window, in pixels (default: chosen for each page).",
    )
    group.add_argument(
        "--dorvik-sensitivity",
        type=_finite_real,
        metavar="FACTOR",
        help="The threshold is the window's mean plus this times its standard deviation; "
        "negative values keep faint strokes, the opposite sign of scikit-image's Niblack k "
        "(default: chosen for each page).",
    )
    group.add_argument(
        "--dorvik-lower-bound",
        type=_integer_in(_C_INT_MIN, _C_INT_MAX),
        metavar="GREY",
        help="A pixel darker than this is always black (default: chosen for each page).",
    )
    group.add_argument(
        "--dorvik-upper-bound",
        type=_integer_in(_C_INT_MIN, _C_INT_MAX),
        metavar="GREY",
        help="Any other pixel lighter than this is always white (default: chosen for each page).",
    )
    group.add_argument(
        "--dorvik-despeckle",
        type=_integer_in(0, 2**32 - 1),
        metavar="PIXELS",
        help="After the threshold, black specks of at most this many pixels turn white; 0 for "
        "none (default: chosen for each page).",
    )
    group.add_argument(
        "--dorvik-centred",
        action=argparse.BooleanOptionalAction,
        default=None,
        help="Centre each window on its pixel, or with --no-dorvik-centred start it one column and "
        "one scanline before it (default: chosen for each page).",
    )
    group.add_argument(
        "--dorvik-pages",
        action="store_true",
        help="Also replace each page image of the output with its 1-bit result, for small "
        "archival PDFs. Needs whole page images: --force-ocr, or --deskew, --clean-final or "
        "--remove-background. Vector content and text are rasterised with the page.",
    )


@hookimpl
def check_options(options: argparse.Namespace) -> None:
    if options.dorvik_pages and options.lossless_reconstruction:
        raise BadArgsError(
            "--dorvik-pages needs whole page images: add --force-ocr "
            "(or --deskew, --clean-final or --remove-background)"
        )


def _parameters(options: argparse.Namespace, grey, dpi: tuple[float, float]) -> dorvik.Parameters:
    # Each value not given is the one `dorvik --auto` chooses for this page.
    chosen = dorvik.auto_parameters(grey, dpi)
    given = dorvik.Parameters(
        options.dorvik_region_size,
        options.dorvik_sensitivity,
        options.dorvik_lower_bound,
        options.dorvik_upper_bound,
    )
    numbers = (g if g is not None else c for g, c in zip(given, chosen))
    despeckle = options.dorvik_despeckle if options.dorvik_despeckle is not None else chosen.despeckle
    centred = options.dorvik_centred if options.dorvik_centred is not None else chosen.centred
    return dorvik.Parameters(*numbers, despeckle=despeckle, centred=centred)


def page_resolution(page, image: Image.Image) -> tuple[float, float]:
    """The horizontal and vertical resolution of a page image: its own, or
    else its size in pixels over the page's size in inches, which OCRmyPDF
    rendered it to (deskewing and cleaning may drop the image's own, and 72
    is what an image that carries none is often given)."""
    dpi = image.info.get("dpi")
    if dpi is not None and len(dpi) == 2 and all(math.isfinite(d) and d > 0 for d in dpi):
        if dorvik.known_resolution((float(dpi[0]), float(dpi[1]))) is not None:
            return float(dpi[0]), float(dpi[1])
    width = float(page.pageinfo.width_inches)
    height = float(page.pageinfo.height_inches)
    # A page turned by a quarter is rendered turned; OCRmyPDF renders at one
    # resolution, so the image's long side is the page's long side.
    if (image.width > image.height) != (width > height):
        width, height = height, width
    return image.width / width, image.height / height


def _thread_count(options: argparse.Namespace) -> int:
    # OCRmyPDF already works on several pages at once, one per job.
    cpus = len(os.sched_getaffinity(0))
    return max(1, cpus // max(1, options.jobs or 1))


def binarize_page(page, image: Image.Image) -> Image.Image:
    """The 1-bit image of a page image, its resolution kept in info["dpi"]."""
    options = page.options
    dpi = page_resolution(page, image)
    # Modes with no grey rule of their own go through PIL's RGB.
    if image.mode in _THROUGH_RGB:
        image = image.convert("RGB")
    grey = dorvik.to_grey(image)
    parameters = _parameters(options, grey, dpi)
    white = dorvik.binarize(grey, *parameters, **parameters.stages, threads=_thread_count(options))
    result = Image.fromarray(white)
    result.info["dpi"] = dpi
    return result


@hookimpl
def filter_ocr_image(page, image: Image.Image) -> Image.Image:
    # A page that is black and white already is left as it is.
    if image.mode == "1":
        return image
    return binarize_page(page, image)


@hookimpl
def filter_page_image(page, image_filename: Path) -> Path:
    if not page.options.dorvik_pages:
        return image_filename
    # The page image may be a JPEG, which cannot hold one bit a pixel.
    output = image_filename.with_name(image_filename.stem + "_dorvik.png")
    with Image.open(image_filename) as image:
        if image.mode == "1":
            return image_filename
        result = binarize_page(page, image)
    result.save(output, dpi=tuple(round(d) for d in result.info["dpi"]))
    return output
