#!/usr/bin/python3
"""dorvik.binarize against its Python peers on a 600-dpi A4 page.

On a 4960 x 7016 uint8 array (a synthetic page: uneven lighting, paper noise,
dark type), times dorvik.binarize, OpenCV's cv2.adaptiveThreshold (mean, the
same window) and scikit-image's threshold_niblack (the same window and k,
followed by the comparison that makes the picture) at windows 15, 51, 101 and
181, each on one thread and on every CPU this process may use. Every
measurement runs in a fresh process that reports the median time of its
repeats and its peak memory above the loaded page (the output array included).

    PYTHONPATH=build/bindings/python /usr/bin/python3 bench/python_benchmark.py
    ... bench/python_benchmark.py --repeats 3 --windows 15,51

Needs Debian's python3-opencv and python3-skimage, which the module does not.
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
if library == "dorvik":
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


def measure(path: str, library: str, window: int, threads: int, repeats: int) -> dict:
    finished = subprocess.run(
        [sys.executable, "-c", CHILD, path, library, str(window), str(threads), str(repeats)],
        capture_output=True, text=True, check=True,
    )
    return json.loads(finished.stdout)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--windows", default="15,51,101,181")
    parser.add_argument("--repeats", type=int, default=5, help="timed calls per measurement (default 5)")
    parser.add_argument("--skimage-repeats", type=int, default=2, help="the same for scikit-image (default 2)")
    arguments = parser.parse_args()
    windows = [int(window) for window in arguments.windows.split(",")]
    cpus = len(os.sched_getaffinity(0))
    print(f"{WIDTH} x {HEIGHT} page, {cpus} CPUs; median of the repeats; memory: peak above the page, "
          f"the output ({WIDTH * HEIGHT / 1e6:.0f} MB for dorvik and OpenCV) included")
    print()
    print("| window | library | 1 thread | peak memory | all threads | peak memory |")
    print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "page.npy")
        numpy.save(path, make_page())
        for window in windows:
            for library in ("dorvik", "opencv", "skimage"):
                repeats = arguments.skimage_repeats if library == "skimage" else arguments.repeats
                # scikit-image runs on one thread whatever is asked.
                counts = [1] if library == "skimage" else [1, cpus]
                cells = []
                for threads in counts:
                    result = measure(path, library, window, threads, repeats)
                    cells += [f"{statistics.median(result['times']):.3f} s",
                              f"{result['peak_above_page'] / 1e6:.0f} MB"]
                if library == "skimage":
                    cells += ["(one thread only)", ""]
                print(f"| {window} | {library} | " + " | ".join(cells) + " |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
