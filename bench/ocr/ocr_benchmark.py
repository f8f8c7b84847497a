#!/usr/bin/python3
"""The OCR benchmark: how well tesseract reads pages that dorvik binarized.

Makes synthetic pages with known text at each resolution, binarizes every page
with dorvik over a grid of window sizes, sensitivities and bounds, runs
tesseract on each result and on the grey page itself (with its default
thresholding and with -c thresholding_method=1 and 2), scores word recall and
precision against the known text, and writes results.csv and recall.png to the
output directory.

    bench/ocr/ocr_benchmark.py build/dorvik out/ocr            # the full grid
    bench/ocr/ocr_benchmark.py --smoke build/dorvik out/smoke  # one small page
"""
import argparse
import collections
import csv
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pages  # noqa: E402

COLUMNS = ["dpi", "page", "hard", "method", "region_size", "sensitivity", "lower_bound",
           "upper_bound", "words_true", "words_read", "words_matched", "recall", "precision",
           "output_bytes", "ocr_seconds"]

# Tesseract's own thresholding of the grey page: its default (Otsu), then the
# alternatives that -c thresholding_method selects.
GREY_METHODS = {"tesseract": [], "tesseract-otsu": ["-c", "thresholding_method=1"],
                "tesseract-sauvola": ["-c", "thresholding_method=2"]}

# The window sizes at 300 dpi; at other resolutions they scale with the dpi.
WINDOWS_300 = [15, 31, 51, 81, 101, 131, 161]
SENSITIVITIES = [-2.0, -1.6, -1.4, -1.2, -1.0, -0.6, -0.2, 0.2]
BOUNDS = [(0, 255), (0, 170)]


def Words(text):
    """The words of `text`, without the punctuation around them."""
    words = (word.strip(".,;:!?\"'()[]{}«»“”‘’—–-") for word in text.split())
    return [word for word in words if word]


def Score(true_words, read_text):
    true = collections.Counter(Words(" ".join(true_words)))
    read = collections.Counter(Words(read_text))
    matched = sum((true & read).values())
    total_true, total_read = sum(true.values()), sum(read.values())
    return dict(words_true=total_true, words_read=total_read, words_matched=matched,
                recall=matched / total_true if total_true else 0.0,
                precision=matched / total_read if total_read else 0.0)


def Tesseract(image, options=(), timeout=None):
    """The text tesseract reads from `image`, and the seconds it took. A page
    that it cannot finish within `timeout` (speckle everywhere) reads as
    nothing."""
    environment = dict(os.environ, OMP_THREAD_LIMIT="1")
    started = time.monotonic()
    try:
        result = subprocess.run(["tesseract", image, "stdout", "-l", "eng", *options],
                                capture_output=True, text=True, env=environment, timeout=timeout)
    except subprocess.TimeoutExpired:
        return "", timeout
    if result.returncode != 0:
        raise RuntimeError(f"tesseract failed on {image}: {result.stderr.strip()}")
    return result.stdout, round(time.monotonic() - started, 1)


def WindowFor(window_300, dpi):
    """A 300-dpi window scaled to `dpi`: its half-width, rounded down, scales."""
    return max(3, 2 * ((window_300 // 2) * dpi // 300) + 1)


def Binarize(dorvik, page_file, region_size, sensitivity, lower_bound, upper_bound, scratch):
    """Runs dorvik in a directory of its own; returns the path of filtered.tif."""
    directory = tempfile.mkdtemp(dir=scratch)
    # One thread each: the benchmark runs as many pages at once as it has cores.
    result = subprocess.run([dorvik, "-j", "1", page_file, str(region_size), str(sensitivity),
                             str(lower_bound), str(upper_bound)], cwd=directory,
                            capture_output=True, text=True)
    output = os.path.join(directory, "filtered.tif")
    if result.returncode != 0 or not os.path.exists(output):
        raise RuntimeError(f"dorvik failed on {page_file}: {result.stdout.strip()}")
    return output


def RunJob(job, dorvik, scratch, timeout):
    page_file, true_words, row = job
    if row["method"] == "dorvik":
        image = Binarize(dorvik, page_file, row["region_size"], row["sensitivity"],
                         row["lower_bound"], row["upper_bound"], scratch)
        text, row["ocr_seconds"] = Tesseract(image, timeout=timeout)
        row["output_bytes"] = os.path.getsize(image)
        shutil.rmtree(os.path.dirname(image))
    else:
        text, row["ocr_seconds"] = Tesseract(page_file, GREY_METHODS[row["method"]])
        row["output_bytes"] = os.path.getsize(page_file)
    row.update(Score(true_words, text))
    return row


def MakePages(page_list, resolutions, directory, seed):
    made = []
    for dpi, page in itertools.product(resolutions, page_list):
        path = os.path.join(directory, f"{page['name']}-{dpi}.{'jpg' if page.get('jpeg') else 'png'}")
        made.append((page, dpi, path, pages.Render(page, dpi, path, seed)))
    return made


def Jobs(made, windows_300, sensitivities, bounds):
    for page, dpi, path, words in made:
        base = dict(dpi=dpi, page=page["name"], hard=int(page["hard"]), region_size="",
                    sensitivity="", lower_bound="", upper_bound="")
        for method in GREY_METHODS:
            yield path, words, dict(base, method=method)
        for window, sensitivity, (lower, upper) in itertools.product(windows_300, sensitivities, bounds):
            yield path, words, dict(base, method="dorvik", region_size=WindowFor(window, dpi),
                                    sensitivity=sensitivity, lower_bound=lower, upper_bound=upper)


def Main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dorvik", help="the dorvik binary")
    parser.add_argument("output", help="directory for results.csv, recall.png and the pages")
    parser.add_argument("--smoke", action="store_true",
                        help="one small page at 300 dpi, two parameter sets, no plot")
    parser.add_argument("--jobs", type=int, default=max(1, min(12, (os.cpu_count() or 2) - 2)),
                        help="tesseract processes at once (default: the CPUs less two, at most 12)")
    parser.add_argument("--seed", type=int, default=0,
                        help="another seed makes pages of the same kinds with other text, stains "
                        "and noise, to check a choice on pages it was not made on (default 0)")
    parser.add_argument("--timeout", type=float, default=40,
                        help="seconds per 300 dpi after which tesseract gives up on a binarized "
                        "page, which then reads as nothing (default 40: 80 s at 600 dpi, where "
                        "a clean result takes 5 to 20 s on a busy machine)")
    parser.add_argument("--resolutions", default="300,600", help="comma-separated dpi values")
    parser.add_argument("--pages", default="", help="comma-separated page names (default: all)")
    parser.add_argument("--windows", default=",".join(map(str, WINDOWS_300)),
                        help="window sizes at 300 dpi, comma-separated")
    parser.add_argument("--sensitivities", default=",".join(map(str, SENSITIVITIES)),
                        help="comma-separated")
    parser.add_argument("--bounds", default=",".join(f"{l}:{u}" for l, u in BOUNDS),
                        help="lower_bound:upper_bound pairs, comma-separated")
    arguments = parser.parse_args()
    if shutil.which("tesseract") is None:
        print("tesseract not found (Debian: tesseract-ocr tesseract-ocr-eng)", file=sys.stderr)
        return 77
    dorvik = os.path.abspath(arguments.dorvik)
    os.makedirs(arguments.output, exist_ok=True)
    page_directory = os.path.join(arguments.output, "pages")
    os.makedirs(page_directory, exist_ok=True)
    if arguments.smoke:
        page_list, resolutions = [pages.SmokePage()], [300]
        grid = ([31], [-0.2, -0.8], [(0, 255)])
    else:
        page_list = pages.Pages()
        if arguments.pages:
            wanted = arguments.pages.split(",")
            page_list = [page for page in page_list if page["name"] in wanted]
        resolutions = [int(dpi) for dpi in arguments.resolutions.split(",")]
        grid = ([int(w) for w in arguments.windows.split(",")],
                [float(s) for s in arguments.sensitivities.split(",")],
                [tuple(int(b) for b in pair.split(":")) for pair in arguments.bounds.split(",")])
    started = time.monotonic()
    made = MakePages(page_list, resolutions, page_directory, arguments.seed)
    jobs = list(Jobs(made, *grid))
    print(f"{len(made)} pages made in {time.monotonic() - started:.0f} s; {len(jobs)} OCR runs",
          file=sys.stderr)
    rows = []
    csv_path = os.path.join(arguments.output, "results.csv")
    with tempfile.TemporaryDirectory() as scratch, ThreadPoolExecutor(arguments.jobs) as pool, \
            open(csv_path, "w", newline="") as csv_file:
        writer = csv.DictWriter(csv_file, fieldnames=COLUMNS)
        writer.writeheader()
        for done, row in enumerate(pool.map(lambda job: RunJob(job, dorvik, scratch, arguments.timeout * job[2]["dpi"] / 300), jobs), 1):
            writer.writerow(row)
            rows.append(row)
            if done % 100 == 0:
                csv_file.flush()
                print(f"{done}/{len(jobs)} after {time.monotonic() - started:.0f} s", file=sys.stderr)
    print(f"{csv_path}: {len(rows)} rows in {time.monotonic() - started:.0f} s", file=sys.stderr)
    if not arguments.smoke:
        import analyse  # matplotlib is needed only here
        analyse.PlotRecall(csv_path, os.path.join(arguments.output, "recall.png"))
    return 0


if __name__ == "__main__":
    sys.exit(Main())
