"""dorvik's rule in numpy, for windows the command does not offer yet: the
threshold T = trunc(sqrt(variance) * sensitivity + trunc(mean)) over a window
either placed as the command places it (one column left of and one scanline
before its pixel, scanlines running bottom-up) or centred on its pixel, and the
mask of the pixels below T. Each operation is one IEEE double operation, as in
the command, so that the offset window gives the command's bits."""

from __future__ import annotations

import numpy


def _box_sums(values: numpy.ndarray, top: int, left: int, window: int) -> numpy.ndarray:
    # Sum over rows r + top .. r + top + window - 1 and columns x + left ..
    # x + left + window - 1, positions outside reading the nearest edge pixel.
    height, width = values.shape
    pad = window + 2
    padded = numpy.pad(values, pad, mode="edge")
    sums = numpy.zeros((padded.shape[0] + 1, padded.shape[1] + 1), dtype=numpy.int64)
    sums[1:, 1:] = padded.cumsum(0, dtype=numpy.int64).cumsum(1, dtype=numpy.int64)
    r0, c0 = pad + top, pad + left
    r1, c1 = r0 + window, c0 + window
    return (sums[r1 : r1 + height, c1 : c1 + width] - sums[r0 : r0 + height, c1 : c1 + width]
            - sums[r1 : r1 + height, c0 : c0 + width] + sums[r0 : r0 + height, c0 : c0 + width])


def below_threshold(grey: numpy.ndarray, window: int, sensitivity: float, centred: bool) -> numpy.ndarray:
    """The pixels below their window's T, grey's top row first."""
    values = grey.astype(numpy.int64)
    if centred:
        top = left = -(window // 2)
    else:
        # Scanlines y - 1 .. y + window - 2 counted bottom-up are rows
        # r - window + 2 .. r + 1 counted top-down.
        top, left = -(window - 2), -1
    area = float(window * window)
    mean = _box_sums(values, top, left, window) / area
    variance = _box_sums(values * values, top, left, window) / area - mean * mean
    with numpy.errstate(invalid="ignore"):
        threshold = numpy.sqrt(variance) * sensitivity + numpy.trunc(mean)
    threshold = numpy.where(numpy.isnan(threshold), 0, numpy.trunc(threshold))
    return grey < threshold
