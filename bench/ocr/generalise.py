#!/usr/bin/python3
"""Does a way of choosing the parameters hold on pages it was not chosen on?

Makes the pages of both makers (pages.py, the benchmark's own, and
pages_worn.py, an independent one) with their text and their pixel ground
truth, thresholds each in several ways, has tesseract read every result, and
scores word recall and the F-measure of the black pixels against the ground
truth. Every kind of page is marked as one the automatic rule was tuned on
("tuned") or one it never saw ("held-out"). The ways:

    auto       dorvik with the four numbers and the stages dorvik.auto_parameters() chooses
    guide      dorvik 131 -1.4 0 170 at 300 dpi, 261 at 600 (the fixed guide)
    other-set  dorvik 75 -0.8 0 150, 151 at 600 (a set chosen on other pages)
    otsu       one global Otsu threshold of the grey page
    tesseract, tesseract-otsu, tesseract-sauvola
               tesseract on the grey page: its default thresholding, and
               -c thresholding_method=1 and =2 (their F-measure is that of the
               picture tesseract thresholded, tessedit_write_images)

    PYTHONPATH=build/bindings/python bench/ocr/generalise.py --jobs 8 build/dorvik out/generalise
    bench/ocr/generalise.py --summary out/generalise/results.csv

Writes results.csv and prints the summary: the mean of each way over the
tuned and the held-out kinds, mild and hard, at each resolution.
"""
import argparse
import collections
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

import ocr_benchmark  # noqa: E402
import pages  # noqa: E402
import pages_worn  # noqa: E402

# The kinds the automatic rule's constants were chosen on; every other kind
# is held out.
TUNED = {("first", kind["name"]) for kind in pages.Pages()} | {
    ("worn", name) for name in ("cream-paper", "dark-paper", "blur-small", "bleed-through")}

METHODS = ["auto", "guide", "other-set", "otsu", "tesseract", "tesseract-otsu", "tesseract-sauvola"]
COLUMNS = ["maker", "page", "dpi", "hard", "split", "method", "parameters", "recall", "precision",
           "fmeasure", "ocr_seconds"]


def Window(window_300, dpi):
    return ocr_benchmark.WindowFor(window_300, dpi)


def FixedSet(method, dpi):
    if method == "guide":
        return (Window(131, dpi), -1.4, 0, 170)
    return (Window(75, dpi), -0.8, 0, 150)


def MakePage(job):
    maker, kind, dpi, directory, seed = job
    extension = "jpg" if kind.get("jpeg") else "png"
    stem = os.path.join(directory, f"{maker}-{kind['name']}-{dpi}")
    path, truth, text = f"{stem}.{extension}", f"{stem}-truth.png", f"{stem}.txt"
    if not (os.path.exists(path) and os.path.exists(truth) and os.path.exists(text)):
        if maker == "first":
            words = pages.Render(kind, dpi, path, seed, truth_path=truth)
        else:
            words = pages_worn.Render(kind, dpi, path, truth, seed)
        with open(text, "w") as out:
            out.write(" ".join(words))
    with open(text) as source:
        words = source.read().split()
    return dict(maker=maker, page=kind["name"], dpi=dpi, hard=int(kind["hard"]),
                split="tuned" if (maker, kind["name"]) in TUNED else "held-out",
                path=path, truth=truth, words=words)


def OtsuThreshold(grey):
    counts = np.bincount(grey.ravel(), minlength=256).astype(np.float64)
    values = np.arange(256)
    below = np.cumsum(counts)
    below_sum = np.cumsum(counts * values)
    above = below[-1] - below
    with np.errstate(divide="ignore", invalid="ignore"):
        difference = below_sum / below - (below_sum[-1] - below_sum) / above
        between = np.nan_to_num(below * above * difference * difference)
    return int(np.argmax(between[:-1]))


def FMeasure(black, truth_black):
    """The F-measure in % of the black pixels against the ground truth."""
    if black.shape != truth_black.shape:
        return float("nan")
    hits = np.count_nonzero(black & truth_black)
    if hits == 0:
        return 0.0
    precision = hits / np.count_nonzero(black)
    recall = hits / np.count_nonzero(truth_black)
    return 100 * 2 * precision * recall / (precision + recall)


def LoadBlack(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("L")) < 128


def Tesseract(image, options, directory, timeout, language="eng"):
    environment = dict(os.environ, OMP_THREAD_LIMIT="1")
    base = os.path.join(directory, "read")
    started = time.monotonic()
    try:
        result = subprocess.run(["tesseract", image, base, "-l", language, *options],
                                capture_output=True, text=True, env=environment, timeout=timeout)
    except subprocess.TimeoutExpired:
        return "", timeout
    if result.returncode != 0:
        raise RuntimeError(f"tesseract failed on {image}: {result.stderr.strip()}")
    with open(base + ".txt") as text:
        return text.read(), round(time.monotonic() - started, 1)


def Dorvik(dorvik, source, parameters, output):
    # The words of --auto's line: its options (the stages) first, then the four numbers.
    words = [str(word) for word in parameters]
    options = [word for word in words if word.startswith("--")]
    numbers = [word for word in words if not word.startswith("--")]
    result = subprocess.run([dorvik, "-j", "1", "-o", output, *options, source, *numbers],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"dorvik failed on {source}: {result.stdout.strip()}")


def Parameters(method, page):
    if method == "auto":
        import dorvik
        with Image.open(page["path"]) as image:
            grey = np.asarray(image.convert("L"))
            chosen = dorvik.auto_parameters(grey, image.info.get("dpi"))
        # A wrong or missing resolution must not change the choice.
        for wrong in (None, (72, 72), (2.54, 2.54), (page["dpi"] / 2, page["dpi"] / 2)):
            if dorvik.auto_parameters(grey, wrong) != chosen:
                print(f"{page['path']}: the choice changes with the resolution {wrong}", file=sys.stderr)
        return str(chosen).split()
    return FixedSet(method, page["dpi"])


def RunJob(job):
    dorvik, page, method, parameters, timeout = job
    row = {key: page[key] for key in ("maker", "page", "dpi", "hard", "split")}
    row.update(method=method, parameters="")
    truth = LoadBlack(page["truth"])
    with tempfile.TemporaryDirectory() as directory:
        if method.startswith("tesseract"):
            options = ["-c", "tessedit_write_images=true"]
            options += {"tesseract": [], "tesseract-otsu": ["-c", "thresholding_method=1"],
                        "tesseract-sauvola": ["-c", "thresholding_method=2"]}[method]
            text, seconds = Tesseract(page["path"], options, directory, None)
            processed = os.path.join(directory, "read.processed.tif")
            fmeasure = FMeasure(LoadBlack(processed), truth) if os.path.exists(processed) else float("nan")
        else:
            image = os.path.join(directory, "binary.tif")
            if method == "otsu":
                with Image.open(page["path"]) as grey_image:
                    grey = np.asarray(grey_image.convert("L"))
                threshold = OtsuThreshold(grey)
                row["parameters"] = str(threshold)
                Image.fromarray(grey > threshold).save(image, dpi=(page["dpi"], page["dpi"]))
            else:
                Dorvik(dorvik, page["path"], parameters, image)
                row["parameters"] = " ".join(map(str, parameters))
            fmeasure = FMeasure(LoadBlack(image), truth)
            text, seconds = Tesseract(image, [], directory, timeout)
    score = ocr_benchmark.Score(page["words"], text)
    row.update(recall=round(100 * score["recall"], 2), precision=round(100 * score["precision"], 2),
               fmeasure=round(fmeasure, 2), ocr_seconds=seconds)
    return row


def Summary(rows):
    """Means by split, hardness and resolution, one line per way."""
    groups = collections.defaultdict(lambda: collections.defaultdict(list))
    for row in rows:
        for key in [(row["split"], "mild" if not int(row["hard"]) else "hard", int(row["dpi"])),
                    (row["split"], "all", int(row["dpi"]))]:
            groups[key][row["method"]].append((float(row["recall"]), float(row["fmeasure"])))
    methods = [m for m in METHODS if any(m in g for g in groups.values())]
    lines = ["| pages | dpi | n | " + " | ".join(methods) + " |",
             "|---|---|---|" + "---|" * len(methods)]
    for key in sorted(groups, key=lambda k: (k[0] != "tuned", k[2], ["mild", "hard", "all"].index(k[1]))):
        cells = []
        for method in methods:
            values = groups[key].get(method, [])
            if not values:
                cells.append("")
                continue
            recall = sum(v[0] for v in values) / len(values)
            fms = [v[1] for v in values if v[1] == v[1]]
            fm = sum(fms) / len(fms) if fms else float("nan")
            cells.append(f"{recall:.1f} / {fm:.1f}")
        count = max(len(v) for v in groups[key].values())
        lines.append(f"| {key[0]} {key[1]} | {key[2]} | {count} | " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n\n(word recall % / F-measure % of the black pixels)"


def PerPage(rows, methods=("auto", "guide", "otsu", "tesseract", "tesseract-sauvola")):
    table = collections.defaultdict(dict)
    for row in rows:
        table[row["maker"], row["page"], int(row["dpi"]), row["split"]][row["method"]] = row
    lines = ["| page | dpi | split | auto parameters | " + " | ".join(methods) + " |",
             "|---|---|---|---|" + "---|" * len(methods)]
    for key in sorted(table):
        entry = table[key]
        auto = entry.get("auto", {}).get("parameters", "")
        cells = [f"{float(entry[m]['recall']):.1f} / {float(entry[m]['fmeasure']):.1f}"
                 if m in entry else "" for m in methods]
        lines.append(f"| {key[0]} {key[1]} | {key[2]} | {key[3]} | {auto} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def Main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dorvik", nargs="?", help="the dorvik binary")
    parser.add_argument("output", nargs="?", help="directory for results.csv and the pages")
    parser.add_argument("--summary", metavar="CSV", help="print the summary of a results.csv and stop")
    parser.add_argument("--jobs", type=int, default=8, help="OCR processes at once (default 8)")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--resolutions", default="300,600")
    parser.add_argument("--methods", default=",".join(METHODS))
    parser.add_argument("--makers", default="first,worn")
    parser.add_argument("--timeout", type=float, default=40, help="seconds of OCR per 300 dpi")
    arguments = parser.parse_args()
    if arguments.summary:
        with open(arguments.summary, newline="") as source:
            rows = list(csv.DictReader(source))
        print(Summary(rows))
        print()
        print(PerPage(rows))
        return 0
    if not arguments.output:
        parser.error("give the dorvik binary and an output directory, or --summary")
    dorvik = os.path.abspath(arguments.dorvik)
    page_directory = os.path.join(arguments.output, "pages")
    os.makedirs(page_directory, exist_ok=True)
    makers = {"first": pages.Pages(), "worn": pages_worn.Pages()}
    page_jobs = [(maker, kind, int(dpi), page_directory, arguments.seed)
                 for maker in arguments.makers.split(",") for kind in makers[maker]
                 for dpi in arguments.resolutions.split(",")]
    started = time.monotonic()
    with ProcessPoolExecutor(min(arguments.jobs, 6)) as pool:
        made = list(pool.map(MakePage, page_jobs))
    print(f"{len(made)} pages in {time.monotonic() - started:.0f} s", file=sys.stderr)
    methods = arguments.methods.split(",")
    jobs = []
    for page in made:
        for method in methods:
            parameters = None if method.startswith("tesseract") or method == "otsu" else Parameters(method, page)
            jobs.append((dorvik, page, method, parameters, arguments.timeout * page["dpi"] / 300))
    rows = []
    csv_path = os.path.join(arguments.output, "results.csv")
    with ProcessPoolExecutor(arguments.jobs) as pool, open(csv_path, "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=COLUMNS)
        writer.writeheader()
        for done, row in enumerate(pool.map(RunJob, jobs), 1):
            writer.writerow(row)
            out.flush()
            rows.append(row)
            if done % 20 == 0:
                print(f"{done}/{len(jobs)} after {time.monotonic() - started:.0f} s", file=sys.stderr)
    print(Summary(rows))
    print()
    print(PerPage(rows))
    return 0


if __name__ == "__main__":
    sys.exit(Main())
