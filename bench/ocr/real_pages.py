#!/usr/bin/python3
"""The automatic choice on real scans: every picture in a directory is made
grey (PIL's convert("L"), the rule dorvik's --grey follows), thresholded with
the parameters dorvik.auto_parameters() chooses, with the fixed guide and with
one global Otsu threshold, and the results are written as PNG pictures to
look at. A page with a transcription beside it (NAME.txt) is also read by
tesseract, after each of those and on the grey page itself (its default and
its Sauvola), and scored by word recall after mapping the long s to s and
dropping combining marks.

    PYTHONPATH=build/bindings/python bench/ocr/real_pages.py --language frk \\
        build/dorvik ../shared/pages out/real

The pictures and results stay in the output directory: real scans and what is
made from them are never added to the repository.
"""
import argparse
import os
import sys
import tempfile
import unicodedata
from concurrent.futures import ProcessPoolExecutor

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

import generalise  # noqa: E402
import ocr_benchmark  # noqa: E402

PICTURES = (".png", ".jpg", ".jpeg", ".tif", ".tiff")


def Normalised(text):
    text = unicodedata.normalize("NFD", text.replace("ſ", "s"))
    return "".join(c for c in text if unicodedata.category(c) != "Mn")


def Read(job):
    name, method, path, options, words, language = job
    with tempfile.TemporaryDirectory() as directory:
        text, _ = generalise.Tesseract(path, options, directory, None, language)
    return name, method, ocr_benchmark.Score(words, Normalised(text))


def Main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dorvik")
    parser.add_argument("pages")
    parser.add_argument("output")
    parser.add_argument("--language", default="frk")
    parser.add_argument("--jobs", type=int, default=8)
    arguments = parser.parse_args()
    import dorvik

    os.makedirs(arguments.output, exist_ok=True)
    names = sorted(n for n in os.listdir(arguments.pages) if n.lower().endswith(PICTURES))
    reads = []
    for name in names:
        stem = os.path.splitext(name)[0]
        with Image.open(os.path.join(arguments.pages, name)) as image:
            grey = np.asarray(image.convert("L"))
            dpi = dorvik.known_resolution(image.info.get("dpi"))
        grey_path = os.path.join(arguments.output, f"{stem}-grey.png")
        Image.fromarray(grey).save(grey_path)
        auto = dorvik.auto_parameters(grey, dpi)
        guide = (131, -1.4, 0, 170)
        otsu = generalise.OtsuThreshold(grey)
        print(f"{name}: {grey.shape[1]} x {grey.shape[0]}, dpi {dpi}, auto {auto}, "
              f"measures {dorvik._dorvik._measure_page(grey)}")
        results = {"grey": grey_path}
        for method, white in [("auto", dorvik.binarize(grey, *auto)), ("guide", dorvik.binarize(grey, *guide)),
                              ("otsu", grey > otsu)]:
            path = os.path.join(arguments.output, f"{stem}-{method}.png")
            Image.fromarray(white).save(path)
            results[method] = path
        transcription = os.path.join(arguments.pages, stem + ".txt")
        if os.path.exists(transcription):
            with open(transcription, encoding="utf-8") as source:
                words = ocr_benchmark.Words(Normalised(source.read()))
            for method, path in results.items():
                reads.append((name, method, path, [], words))
            reads.append((name, "tesseract-sauvola", grey_path, ["-c", "thresholding_method=2"], words))

    reads = [job + (arguments.language,) for job in reads]
    with ProcessPoolExecutor(arguments.jobs) as pool:
        for name, method, score in pool.map(Read, reads):
            print(f"{name} {method}: word recall {100 * score['recall']:.1f} % "
                  f"({score['words_matched']} of {score['words_true']}), precision {100 * score['precision']:.1f} %")
    return 0


if __name__ == "__main__":
    sys.exit(Main())
