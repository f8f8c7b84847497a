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

    The window is about a sixth of an inch, the height of a line of ordinary
    type, rounded to an odd number of pixels; the sensitivity keeps thin and
    faint strokes; the bounds leave every pixel to the local rule.
    """
    if not math.isfinite(dpi) or dpi <= 0:
        raise ValueError(f"dpi must be a positive number, not {dpi!r}")
    return Parameters(region_size=round(dpi / 6) | 1, sensitivity=-0.2, lower_bound=0, upper_bound=255)
