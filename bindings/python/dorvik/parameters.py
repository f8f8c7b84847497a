"""The parameters that suit a page scanned at a given resolution."""

from __future__ import annotations

import math
from typing import NamedTuple


class Parameters(NamedTuple):
    """The four numbers after the picture, for binarize() and the command."""

    region_size: int
    sensitivity: float
    lower_bound: int
    upper_bound: int


def suggested_parameters(dpi: float) -> Parameters:
    """Parameters for a text page of the given resolution, in dots per inch.

    Measured with tesseract on synthetic pages at 300 and 600 dpi
    (bench/ocr): a window of 2 * floor(13 * dpi / 60) + 1 pixels, odd and
    about 0.43 inch or 11 mm (131 at 300 dpi), at least 3; a sensitivity of
    -1.4, which keeps faint strokes; and paper lighter than 170 always white,
    which keeps flat paper from turning into speckle.
    """
    if not math.isfinite(dpi) or dpi <= 0:
        raise ValueError(f"dpi must be a positive number, not {dpi!r}")
    region_size = max(3, 2 * (13 * round(dpi) // 60) + 1)
    return Parameters(region_size=region_size, sensitivity=-1.4, lower_bound=0, upper_bound=170)
