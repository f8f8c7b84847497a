#!/usr/bin/python3
"""The OCR benchmark's pages the way OCRmyPDF users meet them: as PDFs.

Each page of the OCR benchmark (pages.py) is made into a one-page PDF with
img2pdf and given to ocrmypdf four times: alone with its default thresholding,
with --tesseract-thresholding adaptive-otsu and sauvola, and with the dorvik
plugin at its defaults (tesseract then reads dorvik's picture). The words that
pdftotext finds in each output's text layer are scored against the page's
known text as ocr_benchmark.py scores tesseract; pdf_route.csv gets one row
per page and method, and the summary (mean recall on the mild and the hard
pages, mean time of a run) is printed as a Markdown table.

    PYTHONPATH=build/bindings/python /usr/bin/python3 bench/ocr/pdf_route.py out/pdf-route
    ... bench/ocr/pdf_route.py --resolutions 300,600 --pages deep-shadow,faded out/pdf-route

Needs ocrmypdf, img2pdf and poppler-utils besides what ocr_benchmark.py needs,
and the dorvik module on PYTHONPATH (or installed).
"""

from __future__ import annotations

import argparse
import csv
import itertools
import os
import shutil
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ocr_benchmark  # noqa: E402
import pages  # noqa: E402

METHODS = {
    "ocrmypdf": [],
    "ocrmypdf-adaptive-otsu": ["--tesseract-thresholding", "adaptive-otsu"],
    "ocrmypdf-sauvola": ["--tesseract-thresholding", "sauvola"],
    "ocrmypdf-dorvik": ["--plugin", "dorvik.ocrmypdf"],
}
COLUMNS = ["dpi", "page", "hard", "method", "words_true", "words_read", "words_matched", "recall",
           "precision", "seconds"]


def RunOcrmypdf(job, scratch):
    pdf, words, row = job
    output = os.path.join(scratch, f"{row['page']}-{row['dpi']}-{row['method']}.pdf")
    started = time.monotonic()
    # One page, one tesseract thread: the runs themselves go side by side.
    environment = dict(os.environ, OMP_THREAD_LIMIT="1")
    finished = subprocess.run(["ocrmypdf", "--jobs", "1", "--quiet", *METHODS[row["method"]], pdf, output],
                              capture_output=True, text=True, env=environment)
    row["seconds"] = round(time.monotonic() - started, 2)
    if finished.returncode != 0:
        raise RuntimeError(f"ocrmypdf {row['method']} failed on {pdf}: {finished.stderr.strip()}")
    text = subprocess.run(["pdftotext", output, "-"], capture_output=True, text=True, check=True).stdout
    row.update(ocr_benchmark.Score(words, text))
    os.remove(output)
    return row


def MakePdfs(page_list, resolutions, directory):
    made = []
    for page, dpi, image, words in ocr_benchmark.MakePages(page_list, resolutions, directory, 0):
        pdf = os.path.splitext(image)[0] + ".pdf"
        subprocess.run(["img2pdf", image, "-o", pdf], check=True)
        made.append((page, dpi, pdf, words))
    return made


def PrintSummary(rows):
    print("| method | mild pages, mean recall | hard pages, mean recall | mean time of a run |")
    print("|---|---|---|---|")
    for method in METHODS:
        mine = [row for row in rows if row["method"] == method]
        mild = [row["recall"] for row in mine if not row["hard"]]
        hard = [row["recall"] for row in mine if row["hard"]]
        cells = [f"{100 * statistics.mean(values):.1f} %" if values else "" for values in (mild, hard)]
        print(f"| {method} | {cells[0]} | {cells[1]} | "
              f"{statistics.mean(row['seconds'] for row in mine):.1f} s |")


def Main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", help="directory for pdf_route.csv and the pages")
    parser.add_argument("--jobs", type=int, default=max(1, min(12, (os.cpu_count() or 2) - 2)),
                        help="ocrmypdf runs at once (default: the CPUs less two, at most 12)")
    parser.add_argument("--resolutions", default="300", help="comma-separated dpi values (default 300)")
    parser.add_argument("--pages", default="", help="comma-separated page names (default: all)")
    arguments = parser.parse_args()
    missing = [tool for tool in ("ocrmypdf", "img2pdf", "pdftotext", "tesseract") if shutil.which(tool) is None]
    if missing:
        print(f"missing: {', '.join(missing)} (Debian: ocrmypdf img2pdf poppler-utils tesseract-ocr-eng)",
              file=sys.stderr)
        return 77
    page_list = pages.Pages()
    if arguments.pages:
        page_list = [page for page in page_list if page["name"] in arguments.pages.split(",")]
    resolutions = [int(dpi) for dpi in arguments.resolutions.split(",")]
    page_directory = os.path.join(arguments.output, "pages")
    scratch = os.path.join(arguments.output, "scratch")
    os.makedirs(page_directory, exist_ok=True)
    os.makedirs(scratch, exist_ok=True)
    made = MakePdfs(page_list, resolutions, page_directory)
    jobs = [(pdf, words, dict(dpi=dpi, page=page["name"], hard=int(page["hard"]), method=method))
            for (page, dpi, pdf, words), method in itertools.product(made, METHODS)]
    with ThreadPoolExecutor(arguments.jobs) as pool:
        rows = list(pool.map(lambda job: RunOcrmypdf(job, scratch), jobs))
    csv_path = os.path.join(arguments.output, "pdf_route.csv")
    with open(csv_path, "w", newline="") as csv_file:
        writer = csv.DictWriter(csv_file, fieldnames=COLUMNS)
        writer.writeheader()
        writer.writerows(rows)
    print(f"{csv_path}: {len(rows)} rows", file=sys.stderr)
    PrintSummary(rows)
    return 0


if __name__ == "__main__":
    sys.exit(Main())
