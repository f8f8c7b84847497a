"""The benchmark on real degraded pages with a hand-made ground truth.

    /usr/bin/python3 bench/real/real_benchmark.py FOLDER OUT \
        [--command NAME=PATH ...] [--jobs N] [--python-module DIR]

FOLDER holds sets laid out as NAME.png or NAME.jpg beside NAME.gt.png (ink 0).
For every page, in parallel, it scores each command's --auto (NAME=PATH: the
built dorvik of a revision), Otsu's global threshold, Sauvola's rule (window 25,
k 0.2 and window 101, k 0.3), the best of a grid of four-number sets chosen
with hindsight for each page, and the choice of the four numbers and the stages
prototyped in choice.py with its constants chosen leaving that page's whole set
out. Writes OUT/pages.csv (a row for each page and method) and prints the
means per set and per kind of page (printed, handwritten)."""

from __future__ import annotations

import argparse
import csv
import multiprocessing
import os
import pickle
import subprocess
import sys
import tempfile
import time

import numpy
from PIL import Image

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import baselines  # noqa: E402
import choice  # noqa: E402
import pages as page_sets  # noqa: E402
import scores  # noqa: E402

GRID_WINDOWS = (15, 25, 41, 61, 101, 151, 201, 301)
GRID_SENSITIVITIES = (-2.0, -1.6, -1.2, -0.8, -0.4, -0.2, 0.0)
GRID_LOWER_OFFSETS = (None, -60, -40, -20)
GRID_UPPER_OFFSETS = (-20, 0, 20, 40, None)

_dorvik = None


def _setup(module_folder: str) -> None:
    global _dorvik
    if module_folder:
        sys.path.insert(0, module_folder)
    import dorvik

    _dorvik = dorvik
    choice.use_module(dorvik)


def load_grey(page: page_sets.Page) -> numpy.ndarray:
    return _dorvik.to_grey(Image.open(page.path))


def command_ink(command: str, page: page_sets.Page) -> tuple[numpy.ndarray, str]:
    with tempfile.TemporaryDirectory() as scratch:
        output = os.path.join(scratch, "page.tif")
        run = subprocess.run([command, "--auto", "-o", output, page.path], capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError(f"{command} failed on {page.path}: {run.stderr}")
        line = run.stderr.strip().split(": ", 2)[-1]
        white = numpy.asarray(Image.open(output).convert("L")) > 127
    return ~white, line


def hindsight_grid(grey: numpy.ndarray, truth: numpy.ndarray) -> tuple[dict, str]:
    """The grid's best set for this page by F-measure, scored in full."""
    otsu = baselines.otsu_threshold(grey)
    best = (-1.0, None)
    for window in GRID_WINDOWS:
        for sensitivity in GRID_SENSITIVITIES:
            below = ~_dorvik.binarize(grey, window, sensitivity, 0, 255)
            table = choice.BoundsTable(grey, below, truth)
            for lower_offset in GRID_LOWER_OFFSETS:
                lower = 0 if lower_offset is None else max(0, otsu + lower_offset)
                for upper_offset in GRID_UPPER_OFFSETS:
                    upper = 255 if upper_offset is None else min(255, max(0, otsu + upper_offset))
                    f_measure, _ = table.scores(lower, upper)
                    if f_measure > best[0]:
                        best = (f_measure, (window, sensitivity, lower, upper))
    window, sensitivity, lower, upper = best[1]
    ink = ~_dorvik.binarize(grey, window, sensitivity, lower, upper)
    return scores.scores(ink, truth), f"{window} {sensitivity:g} {lower} {upper}"


def first_pass(job: tuple) -> dict:
    page, commands = job
    grey = load_grey(page)
    truth = page_sets.load_truth_ink(page)
    results = {}
    for name, path in commands:
        ink, line = command_ink(path, page)
        results[f"auto {name}"] = (scores.scores(ink, truth), line)
    results["otsu"] = (scores.scores(baselines.otsu_ink(grey), truth), str(baselines.otsu_threshold(grey)))
    results["sauvola 25 0.2"] = (scores.scores(baselines.sauvola_ink(grey, 25, 0.2), truth), "")
    results["sauvola 101 0.3"] = (scores.scores(baselines.sauvola_ink(grey, 101, 0.3), truth), "")
    results["hindsight grid"] = hindsight_grid(grey, truth)
    return {"page": page, "results": results, "candidates": choice.score_candidates(grey, truth)}


def second_pass(job: tuple) -> dict:
    page, constants = job
    grey = load_grey(page)
    truth = page_sets.load_truth_ink(page)
    return {"page": page, "stages": choice.score_stages(grey, truth, constants)}


def run_parallel(function, jobs: list, processes: int, module_folder: str, label: str) -> list:
    done, started = [], time.monotonic()
    with multiprocessing.Pool(processes, initializer=_setup, initargs=(module_folder,)) as pool:
        for result in pool.imap_unordered(function, jobs):
            done.append(result)
            if sys.stderr.isatty() or len(done) % 10 == 0 or len(done) == len(jobs):
                print(f"\r{label}: {len(done)}/{len(jobs)} pages, {time.monotonic() - started:.0f} s",
                      end="" if sys.stderr.isatty() else "\n", file=sys.stderr, flush=True)
    if sys.stderr.isatty():
        print(file=sys.stderr)
    return done


def print_table(rows: list[dict], methods: list[str]) -> None:
    groups = []
    for set_name in sorted({row["set"] for row in rows}):
        groups.append((set_name, lambda row, s=set_name: row["set"] == s))
    groups.append(("printed", lambda row: row["kind"] == "printed"))
    groups.append(("handwritten", lambda row: row["kind"] == "handwritten"))
    print("| pages | " + " | ".join(methods) + " |")
    print("|---|" + "---|" * len(methods))
    for title, belongs in groups:
        cells = []
        for method in methods:
            chosen = [row for row in rows if row["method"] == method and belongs(row)]
            if not chosen:
                cells.append("-")
                continue
            mean = {key: numpy.mean([row[key] for row in chosen]) for key in ("f_measure", "psnr", "drd")}
            cells.append(f"{mean['f_measure']:.1f} / {mean['psnr']:.2f} / {mean['drd']:.2f}")
        count = len({(row["set"], row["page"]) for row in rows if belongs(row)})
        print(f"| {title} ({count}) | " + " | ".join(cells) + " |")
    print("\n(F-measure % / PSNR dB / DRD per cell: means over the pages)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder")
    parser.add_argument("out")
    parser.add_argument("--command", action="append", default=[], help="NAME=PATH of a dorvik to run with --auto")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--python-module", default=os.path.join(HERE, "..", "..", "build", "bindings", "python"))
    options = parser.parse_args()
    commands = [tuple(text.split("=", 1)) for text in options.command]
    found = page_sets.find_pages(options.folder)
    if not found:
        sys.exit(f"no NAME.png or NAME.jpg beside a NAME.gt.png in the sets of {options.folder}")
    os.makedirs(options.out, exist_ok=True)
    _setup(options.python_module)

    first = run_parallel(first_pass, [(page, commands) for page in found], options.jobs,
                         options.python_module, "methods and candidates")
    first.sort(key=lambda result: (result["page"].set_name, result["page"].name))
    with open(os.path.join(options.out, "first-pass.pickle"), "wb") as file:
        pickle.dump(first, file)
    stage_rows, chosen = [], {}
    for variant, placements in choice.VARIANTS.items():
        held_out = choice.choose_leaving_sets_out(first, placements)
        second = run_parallel(second_pass, [(r["page"], held_out[r["page"].set_name]) for r in first],
                              options.jobs, options.python_module, f"held-out choice, {variant} window")
        second.sort(key=lambda result: (result["page"].set_name, result["page"].name))
        with open(os.path.join(options.out, f"second-pass-{variant}.pickle"), "wb") as file:
            pickle.dump(second, file)
        stage_rows += choice.choose_stages_leaving_sets_out(second, variant)
        chosen[variant] = (held_out, choice.choose_constants(first, placements), choice.describe_stages(second))

    rows = []
    for result in first:
        page = result["page"]
        for method, (measured, note) in result["results"].items():
            rows.append({"set": page.set_name, "page": page.name, "kind": page.kind, "method": method,
                         **measured, "numbers": note})
    for row in stage_rows:
        rows.append(row)
    with open(os.path.join(options.out, "pages.csv"), "w", newline="") as file:
        writer = csv.DictWriter(file, fieldnames=["set", "page", "kind", "method", "f_measure", "psnr", "drd", "numbers"])
        writer.writeheader()
        writer.writerows(rows)
    methods = list(dict.fromkeys(row["method"] for row in rows))
    print_table(rows, methods)
    for variant, (held_out, on_all, stages_on_all) in chosen.items():
        print(f"\nConstants chosen with the {variant} window on each fold (the set left out):")
        for set_name, constants in sorted(held_out.items()):
            print(f"  without {set_name}: {choice.describe(constants)}")
        print(f"  on all sets: {choice.describe(on_all)}")
        print(f"  stages: {stages_on_all}")


if __name__ == "__main__":
    main()
