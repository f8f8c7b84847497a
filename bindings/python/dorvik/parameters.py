"""The parameters that suit a page: chosen from the page itself, or from its
resolution alone."""

from __future__ import annotations

import math
from typing import Any, NamedTuple

from dorvik import _dorvik


class _FourNumbers(NamedTuple):
    region_size: int
    sensitivity: float
    lower_bound: int
    upper_bound: int


class Parameters(_FourNumbers):
    """The four numbers after the picture, for binarize() and the command,
    and the stages around the rule, keywords of binarize() and options of the
    command: binarize(image, *parameters, **parameters.stages).

    The threshold is the window's mean plus sensitivity times its standard
    deviation: the sign is the opposite of the k of scikit-image's Niblack
    (mean - k * deviation), so the negative sensitivities for OCR here are
    positive k there. despeckle is the largest black speck, in pixels, that
    turns white after the rule (0: none), the command's --despeckle; centred,
    whether each window is centred on its pixel, the command's --centred.
    """

    despeckle: int
    centred: bool

    def __new__(cls, region_size: int, sensitivity: float, lower_bound: int, upper_bound: int,
                *, despeckle: int = 0, centred: bool = False) -> "Parameters":
        self = super().__new__(cls, region_size, sensitivity, lower_bound, upper_bound)
        self.despeckle = despeckle
        self.centred = centred
        return self

    @property
    def stages(self) -> dict[str, Any]:
        """The stages as binarize()'s keywords."""
        return {"despeckle": self.despeckle, "centred": self.centred}

    def __eq__(self, other: object) -> bool:
        return tuple.__eq__(self, other) and getattr(other, "stages", self.stages) == self.stages

    def __ne__(self, other: object) -> bool:
        return not self == other

    def __hash__(self) -> int:
        return hash((tuple(self), self.despeckle, self.centred))

    def __repr__(self) -> str:
        return (f"Parameters(region_size={self.region_size!r}, sensitivity={self.sensitivity!r}, "
                f"lower_bound={self.lower_bound!r}, upper_bound={self.upper_bound!r}, "
                f"despeckle={self.despeckle!r}, centred={self.centred!r})")

    def __str__(self) -> str:
        """The command's options for the stages that are on, then the four
        numbers, as it takes them and prints them with --auto:
        "--centred --despeckle=4 101 -0.8 0 160", or "131 -1.4 0 170" with no
        stage; the sensitivity's text reads back to exactly the same float."""
        return _dorvik._format_parameters(*self, **self.stages)


def _resolution_pair(dpi: Any) -> tuple[float, float] | None:
    # One number is the resolution both ways.
    if dpi is None or isinstance(dpi, (tuple, list)):
        return dpi
    if isinstance(dpi, (int, float)) or hasattr(dpi, "__float__"):
        return (dpi, dpi)
    return dpi


def known_resolution(dpi: float | tuple[float, float] | None) -> tuple[float, float] | None:
    """The resolution that the command's --auto, and auto_parameters(), take
    a page to have: a (horizontal, vertical) pair of whole dots per inch, or
    None where it is unknown.

    dpi: one number for both directions, a (horizontal, vertical) pair, or
        None, as a PIL image's info["dpi"] holds it. Each is rounded half up
        to whole dots per inch, as the command reads a file's dots per metre.
        The resolution is unknown where either is not finite, lies outside 50
        to 4800 once rounded, or rounds to 72: what FreeImage reports for a
        file that carries none (2835 dots per metre, which PIL reads as
        72.009).

    Raises TypeError for a value that is not a number, ValueError for a
    sequence that is not a pair.
    """
    pair = _resolution_pair(dpi)
    if pair is None:
        return None
    if not isinstance(pair, (tuple, list)):
        raise TypeError(f"dpi must be None, a number or an (x, y) pair, not {dpi!r}")
    if len(pair) != 2:
        raise ValueError(f"dpi must be None, a number or an (x, y) pair, not {dpi!r}")
    return _dorvik._known_resolution(*pair)


def auto_parameters(image: Any, dpi: float | tuple[float, float] | None = None) -> Parameters:
    """The four parameters that `dorvik --auto` chooses for this grey page.

    image: a 2-D uint8 array (the top row first, as numpy and PIL keep it) or
        anything with the array interface, such as a PIL image in mode "L"; a
        colour page must be made grey first, as binarize() requires.
    dpi: the page's resolution in dots per inch, one number for both
        directions or a (horizontal, vertical) pair, or None when it is
        unknown; taken as known_resolution() takes it, as in the command (72,
        what FreeImage reports for a file that carries none, is unknown).

    The choice comes from the page's own pixels: the paper and ink levels,
    the pixel noise, Otsu's threshold and the width of the strokes. The
    resolution is used only for a page that shows too few strokes to measure,
    so a wrong resolution changes nothing on a page of text. The sensitivity
    is a multiple of 0.05: the threshold is the window's mean plus
    sensitivity times its standard deviation, so its sign is the opposite of
    the `k` of scikit-image's threshold_niblack (mean - k * deviation). str()
    of the result is the command's line, stages first, and
    binarize(image, *chosen, **chosen.stages) is the page that
    `dorvik --auto` writes.

    Raises TypeError for anything but a 2-D uint8 picture, ValueError for an
    empty one or a dpi that is not None, a finite number >= 0 or a pair of
    them.
    """
    *numbers, despeckle, centred = _dorvik._auto_parameters(image, _resolution_pair(dpi))
    return Parameters(*numbers, despeckle=despeckle, centred=centred)


def suggested_parameters(dpi: float | tuple[float, float]) -> Parameters:
    """Parameters for a text page of the given resolution, in dots per inch:
    one number, or a (horizontal, vertical) pair, which counts as the square
    root of their product.

    Measured with tesseract on synthetic pages at 300 and 600 dpi
    (bench/ocr): a window of 2 * floor(13 * dpi / 60) + 1 pixels, odd and
    about 0.43 inch or 11 mm (131 at 300 dpi), at least 3; a sensitivity of
    -1.4, which keeps faint strokes; and paper lighter than 170 always white,
    which keeps flat paper from turning into speckle.
    """
    given = dpi
    if isinstance(dpi, (tuple, list)):
        if len(dpi) != 2 or not all(math.isfinite(d) and d > 0 for d in dpi):
            raise ValueError(f"dpi must be a positive number or a pair of them, not {given!r}")
        dpi = math.sqrt(dpi[0] * dpi[1])
    if not math.isfinite(dpi) or dpi <= 0:
        raise ValueError(f"dpi must be a positive number or a pair of them, not {given!r}")
    region_size = max(3, 2 * (13 * round(dpi) // 60) + 1)
    return Parameters(region_size=region_size, sensitivity=-1.4, lower_bound=0, upper_bound=170)
