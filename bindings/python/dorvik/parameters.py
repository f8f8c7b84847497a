"""The parameters that suit a page: chosen from the page itself, or from its
resolution alone."""

from __future__ import annotations

import math
from typing import Any, NamedTuple

from dorvik import _dorvik


class Parameters(NamedTuple):
    """The four numbers after the picture, for binarize() and the command.

    The threshold is the window's mean plus sensitivity times its standard
    deviation: the sign is the opposite of the k of scikit-image's Niblack
    (mean - k * deviation), so the negative sensitivities for OCR here are
    positive k there.
    """

    region_size: int
    sensitivity: float
    lower_bound: int
    upper_bound: int

    def __str__(self) -> str:
        """The four numbers as the command takes them and prints them with
        --auto, "131 -1.4 0 170": the sensitivity's text reads back to exactly
        the same float."""
        return _dorvik._format_parameters(*self)


def auto_parameters(image: Any, dpi: tuple[float, float] | None = None) -> Parameters:
    """The four parameters that `dorvik --auto` chooses for this grey page.

    image: a 2-D uint8 array (the top row first, as numpy and PIL keep it) or
        anything with the array interface, such as a PIL image in mode "L"; a
        colour page must be made grey first, as binarize() requires.
    dpi: the page's (horizontal, vertical) resolution in dots per inch, or
        None when it is unknown. 0 and 72 (what FreeImage reports for a file
        that carries none) count as unknown, as in the command.

    The choice comes from the page's own pixels: the paper and ink levels,
    the pixel noise and the width of the strokes. The resolution is used only
    for a page that shows too few strokes to measure, so a wrong resolution
    changes nothing on a page of text. The sensitivity is a multiple of 0.05,
    negative for OCR: the threshold is the window's mean plus sensitivity
    times its standard deviation, so its sign is the opposite of the `k` of
    scikit-image's threshold_niblack (mean - k * deviation). str() of the
    result is the command's parameters line, and
    binarize(image, *auto_parameters(image, dpi)) is the page that
    `dorvik --auto` writes.

    Raises TypeError for anything but a 2-D uint8 picture, ValueError for an
    empty one or a dpi that is not None or a pair of finite numbers >= 0.
    """
    return Parameters(*_dorvik._auto_parameters(image, dpi))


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
