"""The prototype of --auto's choice: the four numbers from the page's stroke
width and Otsu's threshold, with the window's placement and the stages after
the rule, its constants chosen leaving one whole set out."""

from __future__ import annotations

import itertools

import numpy

import baselines
import rule
import scores
import stages

WINDOW_PER_STROKE = (6.0, 10.0, 15.0, 20.0, 30.0, 45.0)
SENSITIVITIES = (-2.0, -1.6, -1.2, -0.8, -0.4, -0.2, 0.0)
LOWER_OFFSETS = (None, -60, -40, -20)
UPPER_OFFSETS = (-20, 0, 20, 40, None)
CENTRED = (False, True)
WINDOW_WITHOUT_STROKES = 75
# The stages as --auto ships them: despeckling at a quarter of the stroke
# width squared, no hole filling (the keys of score_stages' table).
SHIPPED_STAGES = (0.25, 0.0)
# Stages, in multiples of the stroke width squared.
DESPECKLE_PER_STROKE_AREA = (0.0, 0.1, 0.25, 0.5, 1.0, 2.0)
FILL_PER_STROKE_AREA = (0.0, 0.25, 0.5, 1.0)

# The window's placement: as the command places it today, or centred.
VARIANTS = {"offset": (False,), "centred": (True,)}

_dorvik = None


def use_module(module) -> None:
    global _dorvik
    _dorvik = module


class BoundsTable:
    """F-measure and PSNR for any two bounds at once, from the counts of each
    grey level below and not below T, in ink and in paper."""

    def __init__(self, grey: numpy.ndarray, below: numpy.ndarray, truth: numpy.ndarray):
        index = grey.astype(numpy.int64) * 4 + below * 2 + truth
        counts = numpy.bincount(index.ravel(), minlength=1024).reshape(256, 2, 2)
        zero = numpy.zeros((1, 2))
        self.every = numpy.concatenate([zero, numpy.cumsum(counts.sum(axis=1), axis=0)])
        self.below = numpy.concatenate([zero, numpy.cumsum(counts[:, 1, :], axis=0)])
        self.truth_ink = counts[:, :, 1].sum()
        self.total = grey.size

    def scores(self, lower: int, upper: int) -> tuple[float, float]:
        lower = min(max(lower, 0), 256)
        end = min(max(upper + 1, lower), 256)
        black = self.every[lower] + self.below[end] - self.below[lower]
        true_ink, false_ink = black[1], black[0]
        return scores.counts_scores(true_ink, false_ink, self.truth_ink - true_ink, self.total)


def features(grey: numpy.ndarray) -> dict:
    measures = _dorvik._dorvik._measure_page(grey)
    return {"stroke_width": measures["stroke_width"], "otsu": baselines.otsu_threshold(grey),
            "width": grey.shape[1], "height": grey.shape[0]}


def odd_window(size: float, largest: int) -> int:
    window = int(round(min(max(size, 3.0), largest)))
    if window % 2 == 0:
        window += 1 if window + 1 <= largest else -1
    return max(window, 1)


def window_of(feature: dict, per_stroke: float) -> int:
    largest = max(feature["width"], feature["height"])
    if feature["stroke_width"] <= 0:
        return odd_window(WINDOW_WITHOUT_STROKES, largest)
    return odd_window(per_stroke * feature["stroke_width"], largest)


def bounds_of(feature: dict, lower_offset, upper_offset) -> tuple[int, int]:
    lower = 0 if lower_offset is None else max(0, feature["otsu"] + lower_offset)
    upper = 255 if upper_offset is None else min(255, max(0, feature["otsu"] + upper_offset))
    return lower, upper


def below_mask(grey: numpy.ndarray, window: int, sensitivity: float, centred: bool) -> numpy.ndarray:
    if centred:
        return rule.below_threshold(grey, window, sensitivity, True)
    return ~_dorvik.binarize(grey, window, sensitivity, 0, 255)


def score_candidates(grey: numpy.ndarray, truth: numpy.ndarray) -> dict:
    feature = features(grey)
    table = {}
    masks = {}
    for per_stroke, sensitivity, centred in itertools.product(WINDOW_PER_STROKE, SENSITIVITIES, CENTRED):
        window = window_of(feature, per_stroke)
        key = (window, sensitivity, centred)
        if key not in masks:
            masks[key] = BoundsTable(grey, below_mask(grey, window, sensitivity, centred), truth)
        for lower_offset, upper_offset in itertools.product(LOWER_OFFSETS, UPPER_OFFSETS):
            lower, upper = bounds_of(feature, lower_offset, upper_offset)
            table[(per_stroke, sensitivity, lower_offset, upper_offset, centred)] = masks[key].scores(lower, upper)
    return {"feature": feature, "table": table}


def choose_constants(results: list[dict], placements=CENTRED):
    """The constants with the best mean F-measure over these pages."""
    keys = [key for key in results[0]["candidates"]["table"] if key[4] in placements]
    means = [numpy.mean([result["candidates"]["table"][key][0] for result in results]) for key in keys]
    return keys[int(numpy.argmax(means))]


def choose_leaving_sets_out(results: list[dict], placements=CENTRED) -> dict:
    sets = sorted({result["page"].set_name for result in results})
    return {left_out: choose_constants([r for r in results if r["page"].set_name != left_out], placements)
            for left_out in sets}


def describe(constants) -> str:
    per_stroke, sensitivity, lower_offset, upper_offset, centred = constants
    return (f"window {per_stroke:g} x stroke, sensitivity {sensitivity:g}, "
            f"lower {'0' if lower_offset is None else f'Otsu {lower_offset:+d}'}, "
            f"upper {'255' if upper_offset is None else f'Otsu {upper_offset:+d}'}, "
            f"{'centred' if centred else 'offset'} window")


def score_stages(grey: numpy.ndarray, truth: numpy.ndarray, constants) -> dict:
    per_stroke, sensitivity, lower_offset, upper_offset, centred = constants
    feature = features(grey)
    window = window_of(feature, per_stroke)
    lower, upper = bounds_of(feature, lower_offset, upper_offset)
    below = below_mask(grey, window, sensitivity, centred)
    ink = (grey < lower) | ((grey <= upper) & below)
    stroke_area = max(feature["stroke_width"], 1.0) ** 2
    table = {}
    for despeckle_factor in DESPECKLE_PER_STROKE_AREA:
        cleaned = stages.despeckle(ink, int(round(despeckle_factor * stroke_area)))
        for fill_factor in FILL_PER_STROKE_AREA:
            filled = stages.fill_holes(cleaned, int(round(fill_factor * stroke_area)))
            table[(despeckle_factor, fill_factor)] = scores.scores(filled, truth)
    return {"numbers": f"{window} {sensitivity:g} {lower} {upper}{' centred' if centred else ''}", "table": table}


def _choose_stage(results: list[dict]):
    keys = list(results[0]["stages"]["table"])
    means = [numpy.mean([r["stages"]["table"][key]["f_measure"] for r in results]) for key in keys]
    return keys[int(numpy.argmax(means))]


def choose_stages_leaving_sets_out(results: list[dict], variant: str) -> list[dict]:
    rows = []
    for result in results:
        page = result["page"]
        chosen = _choose_stage([r for r in results if r["page"].set_name != page.set_name])
        base = {"set": page.set_name, "page": page.name, "kind": page.kind}
        rows.append({**base, "method": f"choice {variant}", **result["stages"]["table"][(0.0, 0.0)],
                     "numbers": result["stages"]["numbers"]})
        rows.append({**base, "method": f"choice {variant} + stages", **result["stages"]["table"][chosen],
                     "numbers": f"{result['stages']['numbers']} despeckle {chosen[0]:g} fill {chosen[1]:g}"})
        rows.append({**base, "method": f"choice {variant} + shipped stages",
                     **result["stages"]["table"][SHIPPED_STAGES],
                     "numbers": f"{result['stages']['numbers']} despeckle {SHIPPED_STAGES[0]:g}"})
    return rows


def describe_stages(results: list[dict]) -> str:
    def text(chosen) -> str:
        return f"despeckle {chosen[0]:g}, fill {chosen[1]:g}"

    folds = [f"without {left_out}: {text(_choose_stage([r for r in results if r['page'].set_name != left_out]))}"
             for left_out in sorted({r["page"].set_name for r in results})]
    return (f"{text(_choose_stage(results))} x stroke width squared on all sets ("
            + "; ".join(folds) + ")")
