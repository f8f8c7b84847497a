"""What the module's tests share: generated pages, and the dorvik command run
on a picture in a temporary directory, its filtered.tif read back."""

from __future__ import annotations

import math
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy
from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def require_module():
    """Imports dorvik, or skips the whole run when it cannot be loaded."""
    try:
        import dorvik  # noqa: F401 (only whether it loads)
    except ImportError as error:
        raise unittest.SkipTest(f"the module dorvik cannot be imported: {error}") from error


def make_page(height: int, width: int, lines: list[str], seed: int, font_size: int) -> numpy.ndarray:
    """A grey page like a poor scan: dark words on paper that is lit unevenly
    (a shadow from the left), with a stain and noise."""
    canvas = Image.new("L", (width, height), 255)
    draw = ImageDraw.Draw(canvas)
    font = ImageFont.truetype(FONT, font_size)
    for number, line in enumerate(lines):
        draw.text((font_size, font_size // 2 + number * font_size * 3 // 2), line, fill=30, font=font)
    ink = numpy.asarray(canvas, dtype=numpy.float64) / 255.0
    rows, columns = numpy.mgrid[0:height, 0:width]
    light = 0.55 + 0.4 * columns / max(1, width - 1)
    stain = 0.25 * numpy.exp(-((rows - height * 0.6) ** 2 + (columns - width * 0.7) ** 2) / (0.05 * width * width + 1))
    paper = 235.0 * (light - stain)
    noise = numpy.random.default_rng(seed).normal(0.0, 6.0, (height, width))
    page = paper * (0.15 + 0.85 * ink) + noise
    return numpy.clip(numpy.rint(page), 0, 255).astype(numpy.uint8)


def command_path() -> str:
    return os.environ.get("DORVIK_BINARY", "dorvik")


def real_argument(value: float) -> str:
    """The command's text for a real number; it reads no "inf", but an
    exponent beyond the double range is an infinity."""
    value = float(value)
    if math.isnan(value):
        raise ValueError("the command has no text for NaN")
    if math.isinf(value):
        return "1e999" if value > 0 else "-1e999"
    return repr(value)


class CommandResult:
    def __init__(self, status: int, output: str, white: numpy.ndarray | None, size):
        self.status = status
        self.output = output
        self.white = white
        self.size = size


def run_command(
    picture: numpy.ndarray, region_size, sensitivity, lower_bound, upper_bound, options=()
) -> CommandResult:
    """Runs `dorvik [options] picture.png region_size sensitivity lower_bound
    upper_bound` in a fresh directory; white is filtered.tif as a bool array,
    True for white."""
    with tempfile.TemporaryDirectory() as directory:
        Image.fromarray(picture).save(Path(directory) / "picture.png", dpi=(600, 600))
        arguments = [str(region_size), real_argument(sensitivity), str(lower_bound), str(upper_bound)]
        finished = subprocess.run(
            [command_path(), *options, "picture.png", *arguments], cwd=directory, capture_output=True, text=True
        )
        output = Path(directory) / "filtered.tif"
        if not output.exists():
            return CommandResult(finished.returncode, finished.stdout, None, None)
        with Image.open(output) as written:
            white = numpy.asarray(written.convert("L")) > 127
            return CommandResult(finished.returncode, finished.stdout, white, written.size)
