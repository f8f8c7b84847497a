#!/usr/bin/python3
"""dorvik.binarize against its Python peers on 600-dpi A4 pages.

On 4960 x 7016 uint8 arrays, times dorvik.binarize, OpenCV's
cv2.adaptiveThreshold (mean, the same window) and scikit-image's
threshold_niblack (the same window and k, followed by the comparison that
makes the picture) at windows 15, 51, 101 and 181, each on one thread and on
every CPU this process may use. Two pages are made here: a noisy one (uneven
lighting, paper noise, dark type) and a clean one (even white paper, lines of
dark glyph-like blocks about 30 pixels high, no noise); --page adds any 8-bit
grey page file. Every measurement runs in a fresh process that reports the
median time of its repeats and its peak memory above the loaded page (the
output array included); with --rounds N each is made N times, the libraries
taking turns, and the table gives the median of the N medians.

    PYTHONPATH=build/bindings/python /usr/bin/python3 bench/python_benchmark.py
    ... bench/python_benchmark.py --repeats 3 --windows 15,51 --pages noisy
    ... bench/python_benchmark.py --rounds 5 --libraries dorvik,opencv --threads 1

Needs Debian's python3-opencv and python3-skimage (only the libraries asked
for), which the module does not.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

import numpy

HEIGHT, WIDTH = 7016, 4960

# Run in each child: argv = page.npy library window threads repeats.
CHILD = r"""
import json, sys, time
import numpy
path, library, window, threads, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
page = numpy.load(path)
if library.startswith("dorvik"):
    # dorvik=DIRECTORY: the module built there, to set builds side by side.
    if "=" in library:
        sys.path.insert(0, library.split("=", 1)[1])
    import dorvik
    run = lambda: dorvik.binarize(page, window, -0.2, 0, 255, threads=threads)
elif library == "opencv":
    import cv2
    cv2.setNumThreads(threads)
    run = lambda: cv2.adaptiveThreshold(page, 255, cv2.ADAPTIVE_THRESH_MEAN_C, cv2.THRESH_BINARY, window, 0)
else:
    from skimage.filters import threshold_niblack
    run = lambda: page > threshold_niblack(page, window_size=window, k=0.2)
# The high-water mark of this process's own memory: getrusage's maxrss would
# carry over the parent's from before the exec.
def status(field):
    with open("/proc/self/status") as lines:
        return next(int(line.split()[1]) * 1024 for line in lines if line.startswith(field + ":"))
before = status("VmRSS")
times = []
for _ in range(repeats):
    started = time.perf_counter()
    result = run()
    times.append(time.perf_counter() - started)
    del result
peak = status("VmHWM")
print(json.dumps({"times": times, "peak_above_page": max(0, peak - before)}))
"""


def make_page(seed: int = 1) -> numpy.ndarray:
    """Paper lit from one corner with a soft shadow, noise, and lines of dark
    letter-sized blots: what matters for speed is only the size."""
    rng = numpy.random.default_rng(seed)
    rows = numpy.linspace(0.0, 1.0, HEIGHT, dtype=numpy.float32)[:, None]
    columns = numpy.linspace(0.0, 1.0, WIDTH, dtype=numpy.float32)[None, :]
    page = 215.0 * (1.0 - 0.35 * columns - 0.2 * rows) * (1.0 - 0.5 * numpy.exp(-columns / 0.05))
    page = page + rng.normal(0.0, 6.0, (HEIGHT, WIDTH)).astype(numpy.float32)
    for top in range(300, HEIGHT - 300, 100):
        left = 300
        while left < WIDTH - 400:
            width = int(rng.integers(30, 60))
            page[top : top + 60, left : left + width] *= 0.25
            left += width + int(rng.integers(10, 40))
    return numpy.clip(numpy.rint(page), 0, 255).astype(numpy.uint8)


def make_clean_page() -> numpy.ndarray:
    """Even white paper and lines of dark glyph-like blocks, 30 pixels high
    every 80 scanlines, with no noise: most windows hold a single value, as on
    a clean scan."""
    page = numpy.full((HEIGHT, WIDTH), 245, dtype=numpy.uint8)
    x = numpy.arange(300, WIDTH - 300)
    cell = x // 34
    inked = x[(cell % 5 != 4) & (x % 34 < 6 + 2 * (cell % 9))]
    for top in range(300, HEIGHT - 300, 80):
        page[top + 24 : top + 54, inked] = 30
    return page


def load_page(path: str) -> numpy.ndarray:
    import cv2
    page = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    if page is None:
        raise SystemExit(f"python_benchmark.py: cannot read {path}")
    return page


def measure(path: str, library: str, window: int, threads: int, repeats: int) -> dict:
    finished = subprocess.run(
        [sys.executable, "-c", CHILD, path, library, str(window), str(threads), str(repeats)],
        capture_output=True, text=True, check=True,
    )
    return json.loads(finished.stdout)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--windows", default="15,51,101,181")
    parser.add_argument("--pages", default="noisy,clean", help="built-in pages (default noisy,clean)")
    parser.add_argument("--page", action="append", default=[], help="an 8-bit grey page file as well")
    parser.add_argument("--libraries", default="dorvik,opencv,skimage",
                        help="dorvik, opencv, skimage, or dorvik=DIRECTORY for the module built there")
    parser.add_argument("--threads", choices=("1", "all", "both"), default="both")
    parser.add_argument("--repeats", type=int, default=5, help="timed calls per measurement (default 5)")
    parser.add_argument("--skimage-repeats", type=int, default=2, help="the same for scikit-image (default 2)")
    parser.add_argument("--rounds", type=int, default=1, help="measurements per cell, libraries in turn (default 1)")
    arguments = parser.parse_args()
    windows = [int(window) for window in arguments.windows.split(",")]
    libraries = arguments.libraries.split(",")
    cpus = len(os.sched_getaffinity(0))
    thread_counts = {"1": [1], "all": [cpus], "both": [1, cpus]}[arguments.threads]
    print(f"{WIDTH} x {HEIGHT} pages, {cpus} CPUs; median of the repeats"
          + (f", median of {arguments.rounds} rounds" if arguments.rounds > 1 else "")
          + f"; memory: peak above the page, the output ({WIDTH * HEIGHT / 1e6:.0f} MB for dorvik and OpenCV) included")
    print()
    header = ["page", "window", "library"]
    for threads in thread_counts:
        name = "1 thread" if threads == 1 else "all threads"
        header += [name, "peak memory"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    makers = {"noisy": make_page, "clean": make_clean_page}
    pages = [(name, makers[name]) for name in arguments.pages.split(",") if name]
    pages += [(os.path.basename(path), lambda path=path: load_page(path)) for path in arguments.page]
    with tempfile.TemporaryDirectory() as directory:
        for page_name, make in pages:
            path = os.path.join(directory, "page.npy")
            numpy.save(path, make())
            for window in windows:
                cells = {library: {} for library in libraries}
                for round_index in range(arguments.rounds):
                    order = libraries if round_index % 2 == 0 else libraries[::-1]
                    for library in order:
                        repeats = arguments.skimage_repeats if library == "skimage" else arguments.repeats
                        # scikit-image runs on one thread whatever is asked.
                        counts = [1] if library == "skimage" else thread_counts
                        for threads in counts:
                            result = measure(path, library, window, threads, repeats)
                            cell = cells[library].setdefault(threads, ([], []))
                            cell[0].append(statistics.median(result["times"]))
                            cell[1].append(result["peak_above_page"])
                for library in libraries:
                    row = [page_name, str(window), library]
                    for threads in thread_counts:
                        if threads not in cells[library]:
                            # scikit-image: its one thread, whatever the column.
                            threads = 1
                        times, peaks = cells[library][threads]
                        note = " (one thread)" if threads not in thread_counts else ""
                        row += [f"{statistics.median(times):.3f} s{note}", f"{max(peaks) / 1e6:.0f} MB"]
                    print("| " + " | ".join(row) + " |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
