#!/usr/bin/python3
"""Runs the OCR benchmark's smoke mode in a temporary directory and checks the
table it writes: the promised columns, one row per method and parameter set,
and scores that agree with the counts. Exits 77 (a skip for ctest) when
tesseract, its English data, the fonts or PIL and numpy are missing.

    bench/ocr/smoke_test.py build/dorvik
"""
import csv
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
COLUMNS = ["dpi", "page", "hard", "method", "region_size", "sensitivity", "lower_bound",
           "upper_bound", "words_true", "words_read", "words_matched", "recall", "precision",
           "output_bytes"]


def MissingDependency():
    if shutil.which("tesseract") is None:
        return "tesseract"
    languages = subprocess.run(["tesseract", "--list-langs"], capture_output=True, text=True)
    if "eng" not in languages.stdout.split():
        return "tesseract's English data"
    try:
        import numpy  # noqa: F401
        import PIL  # noqa: F401
    except ImportError as error:
        return error.name
    if not os.path.exists("/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"):
        return "fonts-liberation"
    return None


def Main():
    missing = MissingDependency()
    if missing:
        print(f"skipped: {missing} is not installed")
        return SKIP
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ocr_benchmark.py")
    with tempfile.TemporaryDirectory() as directory:
        result = subprocess.run([sys.executable, script, "--smoke", "--jobs", "4", sys.argv[1],
                                 directory], capture_output=True, text=True)
        if result.returncode != 0:
            print(result.stdout, result.stderr)
            return 1
        with open(os.path.join(directory, "results.csv"), newline="") as csv_file:
            header = next(csv.reader(csv_file))
            csv_file.seek(0)
            rows = list(csv.DictReader(csv_file))
    failures = []
    if header != COLUMNS:
        failures.append(f"columns {header}, expected {COLUMNS}")
    methods = sorted((row["method"], row["region_size"], row["sensitivity"]) for row in rows)
    expected = sorted([("tesseract", "", ""), ("tesseract-otsu", "", ""),
                       ("tesseract-sauvola", "", ""), ("dorvik", "31", "-0.2"),
                       ("dorvik", "31", "-0.8")])
    if methods != expected:
        failures.append(f"rows {methods}, expected {expected}")
    for row in rows:
        true, read, matched = (int(row[k]) for k in ("words_true", "words_read", "words_matched"))
        if not (0 < true and 0 <= matched <= min(true, read)):
            failures.append(f"counts {true}, {read}, {matched} in {row}")
            continue
        if abs(float(row["recall"]) - matched / true) > 1e-9 or (
                read and abs(float(row["precision"]) - matched / read) > 1e-9):
            failures.append(f"scores that do not follow from the counts in {row}")
        if int(row["output_bytes"]) <= 0:
            failures.append(f"no output size in {row}")
    # The smoke page is clean 12-point type: tesseract reads it from the grey
    # page almost word for word, so a low recall means the scoring is broken.
    grey = [row for row in rows if row["method"] == "tesseract"]
    if grey and float(grey[0]["recall"]) < 0.9:
        failures.append(f"grey page's recall {grey[0]['recall']} on a clean page")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(Main())
