"""The contests' three measures of a black/white page against its ground truth:
F-measure and PSNR from the four pixel counts, and Lu, Kot and Shi's
distance-reciprocal distortion (DRD)."""

from __future__ import annotations

import math

import numpy


def _drd_weights() -> numpy.ndarray:
    # 5x5 reciprocal distances from the centre, the centre itself 0, summing to 1.
    offsets = numpy.arange(-2, 3)
    distance = numpy.hypot(offsets[:, None], offsets[None, :])
    weights = numpy.where(distance == 0, 0.0, 1.0 / numpy.where(distance == 0, 1.0, distance))
    return weights / weights.sum()


DRD_WEIGHTS = _drd_weights()


def counts_scores(true_ink: float, false_ink: float, missed_ink: float, total: float) -> tuple[float, float]:
    """F-measure in % (ink positive) and PSNR in dB, from the pixel counts."""
    precision = true_ink / (true_ink + false_ink) if true_ink + false_ink else 0.0
    recall = true_ink / (true_ink + missed_ink) if true_ink + missed_ink else 0.0
    f_measure = 200 * precision * recall / (precision + recall) if precision + recall else 0.0
    wrong = (false_ink + missed_ink) / total
    psnr = 10 * math.log10(1 / wrong) if wrong else 100.0
    return f_measure, psnr


def drd(ink: numpy.ndarray, truth_ink: numpy.ndarray) -> float:
    """Each wrong pixel weighs the sum of the weights of the ground truth's
    pixels in its 5x5 neighbourhood that differ from its value (neighbours
    outside the page count nothing); the sum is divided by the number of 8x8
    blocks of the ground truth (the last row and column of blocks possibly
    cut short) that are neither all ink nor all paper."""
    height, width = truth_ink.shape
    wrong = ink != truth_ink
    padded = numpy.pad(truth_ink, 2, constant_values=False)
    inside = numpy.pad(numpy.ones_like(truth_ink), 2, constant_values=False)
    total = 0.0
    for dy in range(5):
        for dx in range(5):
            weight = DRD_WEIGHTS[dy, dx]
            if weight == 0:
                continue
            neighbour = padded[dy : dy + height, dx : dx + width]
            present = inside[dy : dy + height, dx : dx + width]
            differs = wrong & present & (neighbour != ink)
            total += weight * numpy.count_nonzero(differs)
    blocks_y, blocks_x = -(-height // 8), -(-width // 8)
    grid = numpy.zeros((blocks_y * 8, blocks_x * 8), dtype=numpy.int32)
    grid[:height, :width] = truth_ink
    cells = numpy.zeros_like(grid)
    cells[:height, :width] = 1
    ink_per_block = grid.reshape(blocks_y, 8, blocks_x, 8).sum(axis=(1, 3))
    pixels_per_block = cells.reshape(blocks_y, 8, blocks_x, 8).sum(axis=(1, 3))
    mixed = numpy.count_nonzero((ink_per_block > 0) & (ink_per_block < pixels_per_block))
    return total / max(mixed, 1)


def scores(ink: numpy.ndarray, truth_ink: numpy.ndarray) -> dict[str, float]:
    """F-measure, PSNR and DRD of the ink mask against the ground truth's."""
    true_ink = numpy.count_nonzero(ink & truth_ink)
    false_ink = numpy.count_nonzero(ink & ~truth_ink)
    missed_ink = numpy.count_nonzero(~ink & truth_ink)
    f_measure, psnr = counts_scores(true_ink, false_ink, missed_ink, ink.size)
    return {"f_measure": f_measure, "psnr": psnr, "drd": drd(ink, truth_ink)}
