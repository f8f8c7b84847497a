"""The two baselines, from their formulas: Otsu's global threshold and
Sauvola's rule over a centred window, both on the grey page."""

from __future__ import annotations

import numpy


def otsu_threshold(grey: numpy.ndarray) -> int:
    """The t that best separates values <= t from values > t (the between-class
    variance); on a run of ties (a gap without pixels between the classes) the
    middle of the first run, as the command takes it; 127 for a page of one
    level."""
    counts = numpy.bincount(grey.ravel(), minlength=256).astype(numpy.float64)
    levels = numpy.arange(256, dtype=numpy.float64)
    below = numpy.cumsum(counts)[:255]
    below_sum = numpy.cumsum(counts * levels)[:255]
    above = counts.sum() - below
    with numpy.errstate(divide="ignore", invalid="ignore"):
        difference = below_sum / below - (below_sum[-1] + counts[255] * 255 - below_sum) / above
        between = below * above * difference * difference
    between[(below == 0) | (above == 0)] = -1
    if between.max() < 0:
        return 127
    first = last = int(numpy.argmax(between))
    while last + 1 < 255 and between[last + 1] == between[first]:
        last += 1
    return (first + last) // 2


def otsu_ink(grey: numpy.ndarray) -> numpy.ndarray:
    return grey <= otsu_threshold(grey)


def window_mean_deviation(grey: numpy.ndarray, window: int) -> tuple[numpy.ndarray, numpy.ndarray]:
    """Mean and standard deviation over the window x window square centred on
    each pixel, the picture's edge pixels repeated beyond it."""
    half = window // 2
    padded = numpy.pad(grey.astype(numpy.float64), half, mode="edge")
    def box(values: numpy.ndarray) -> numpy.ndarray:
        sums = numpy.zeros((values.shape[0] + 1, values.shape[1] + 1))
        sums[1:, 1:] = values.cumsum(0).cumsum(1)
        height, width = grey.shape
        return (sums[window : window + height, window : window + width] - sums[:height, window : window + width]
                - sums[window : window + height, :width] + sums[:height, :width])
    area = float(window * window)
    mean = box(padded) / area
    variance = numpy.maximum(box(padded * padded) / area - mean * mean, 0.0)
    return mean, numpy.sqrt(variance)


def sauvola_ink(grey: numpy.ndarray, window: int, k: float) -> numpy.ndarray:
    """T = m (1 + k (s / 128 - 1)); a pixel at or below T is ink."""
    mean, deviation = window_mean_deviation(grey, window)
    return grey <= mean * (1 + k * (deviation / 128 - 1))
