"""Candidate stages after the rule, on the ink mask: small black specks
removed, small white holes filled."""

from __future__ import annotations

import numpy
from scipy import ndimage

EIGHT = numpy.ones((3, 3), dtype=bool)
FOUR = ndimage.generate_binary_structure(2, 1)


def _small_components(mask: numpy.ndarray, largest: int, structure: numpy.ndarray) -> numpy.ndarray:
    labels, count = ndimage.label(mask, structure=structure)
    if count == 0:
        return numpy.zeros_like(mask)
    sizes = numpy.bincount(labels.ravel())
    small = sizes <= largest
    small[0] = False
    return small[labels]


def despeckle(ink: numpy.ndarray, largest: int) -> numpy.ndarray:
    """8-connected ink components of at most largest pixels turn white."""
    if largest <= 0:
        return ink
    return ink & ~_small_components(ink, largest, EIGHT)


def fill_holes(ink: numpy.ndarray, largest: int) -> numpy.ndarray:
    """4-connected paper components of at most largest pixels turn black."""
    if largest <= 0:
        return ink
    return ink | _small_components(~ink, largest, FOUR)
