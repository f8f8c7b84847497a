#!/usr/bin/python3
"""Explores variants of the automatic rule on the tuned kinds of generalise.py.

The rule turns what dorvik measures on a page (dorvik._dorvik._measure_page:
paper and ink levels, noise, stroke width) into the four parameters:

    region_size = the odd number nearest window x stroke width
    sensitivity = k
    upper_bound = paper - max(noise_margin x noise, contrast_margin x (paper - ink))

where paper lies --light of the way from the median paper level to the lightest.

This script tries a grid of (window, k, noise_margin, contrast_margin) on the
pages that generalise.py made (run it first), scores word recall and the
F-measure of the black pixels on the tuned kinds only, and prints the best
variants. The held-out kinds are never read here. The chosen constants go
into src/threshold/choose_parameters.cc, and generalise.py then reports the
rule as the command runs it.

    PYTHONPATH=build/bindings/python bench/ocr/tune_rule.py out/generalise/pages \\
        --windows 12,16,20,28 --ks=-0.6,-0.8,-1.0,-1.2 --noise-margins 3 --contrast-margins 0.1,0.2,0.3
"""
import argparse
import collections
import glob
import itertools
import math
import os
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

import generalise  # noqa: E402
import ocr_benchmark  # noqa: E402


def Rule(measures, shape, window, k, noise_margin, contrast_margin, light):
    size = window * measures["stroke_width"] if measures["stroke_width"] > 0 else 75
    # Halves round away from zero, as C's lround in the command's rule.
    size = int(math.floor(min(max(size, 3), max(shape)) + 0.5))
    if size % 2 == 0:
        size += 1
    contrast = max(0, measures["paper_level"] - measures["ink_level"])
    paper = measures["paper_level"] + light * (measures["light_paper_level"] - measures["paper_level"])
    upper = paper - max(noise_margin * measures["noise"], contrast_margin * contrast)
    return size, k, 0, int(min(255, max(0, math.floor(upper + 0.5))))


def Evaluate(job):
    import dorvik
    from dorvik import _dorvik

    path, truth_path, words_path, rules = job
    with Image.open(path) as image:
        grey = np.asarray(image.convert("L"))
        dpi = image.info.get("dpi", (300, 300))
    truth = generalise.LoadBlack(truth_path)
    with open(words_path) as source:
        words = source.read().split()
    measures = _dorvik._measure_page(grey)
    results = []
    seen = {}
    for rule in rules:
        parameters = Rule(measures, grey.shape, *rule)
        if parameters not in seen:
            white = dorvik.binarize(grey, *parameters, threads=1)
            fmeasure = generalise.FMeasure(~white, truth)
            with tempfile.TemporaryDirectory() as directory:
                binary = os.path.join(directory, "binary.png")
                Image.fromarray(white).save(binary, dpi=dpi)  # tesseract's layout needs it
                text, _ = generalise.Tesseract(binary, [], directory, 60)
            seen[parameters] = (100 * ocr_benchmark.Score(words, text)["recall"], fmeasure)
        results.append((rule, parameters) + seen[parameters])
    return os.path.basename(path), results


def Main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("pages", help="generalise.py's pages directory")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--dpi", default="300")
    parser.add_argument("--windows", default="12,16,20,28")
    parser.add_argument("--ks", default="-0.6,-0.8,-1.0,-1.2")
    parser.add_argument("--noise-margins", default="3")
    parser.add_argument("--contrast-margins", default="0.1,0.2,0.3")
    parser.add_argument("--light", default="0", help="0 bounds from the median paper, 1 from the lightest")
    parser.add_argument("--top", type=int, default=15)
    arguments = parser.parse_args()
    grid = list(itertools.product(*[[float(v) for v in getattr(arguments, name).split(",")]
                                    for name in ("windows", "ks", "noise_margins", "contrast_margins", "light")]))
    jobs = []
    for maker, kind in sorted(generalise.TUNED):
        for dpi in arguments.dpi.split(","):
            stem = os.path.join(arguments.pages, f"{maker}-{kind}-{dpi}")
            path = next(iter(glob.glob(stem + ".png") + glob.glob(stem + ".jpg")), None)
            if path:
                jobs.append((path, stem + "-truth.png", stem + ".txt", grid))
    by_rule = collections.defaultdict(list)
    with ProcessPoolExecutor(arguments.jobs) as pool:
        for page, results in pool.map(Evaluate, jobs):
            for rule, parameters, recall, fmeasure in results:
                by_rule[rule].append((page, recall, fmeasure))
    ranked = sorted(by_rule.items(), key=lambda item: -sum(r for _, r, _ in item[1]) / len(item[1]))
    print(f"{len(jobs)} tuned pages; rule: window k noise_margin contrast_margin: "
          "mean recall, worst recall, mean F-measure")
    for rule, scores in ranked[: arguments.top]:
        recalls = [r for _, r, _ in scores]
        fms = [f for _, _, f in scores]
        worst = min(scores, key=lambda s: s[1])
        print(f"{rule}: {np.mean(recalls):.2f} {worst[1]:.1f} ({worst[0]}) F {np.mean(fms):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(Main())
