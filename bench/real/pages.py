"""The real pages with a ground truth: every NAME.png or NAME.jpg beside a
NAME.gt.png (ink 0) in the sets (subfolders) of one folder. A page whose name
starts with P is printed, any other handwritten."""

from __future__ import annotations

import os
from typing import NamedTuple

import numpy
from PIL import Image


class Page(NamedTuple):
    set_name: str
    name: str
    path: str
    truth_path: str

    @property
    def printed(self) -> bool:
        return self.name.startswith("P")

    @property
    def kind(self) -> str:
        return "printed" if self.printed else "handwritten"


def find_pages(folder: str) -> list[Page]:
    pages = []
    for set_name in sorted(os.listdir(folder)):
        set_folder = os.path.join(folder, set_name)
        if not os.path.isdir(set_folder):
            continue
        for file_name in sorted(os.listdir(set_folder)):
            stem, extension = os.path.splitext(file_name)
            if extension.lower() not in (".png", ".jpg") or stem.endswith(".gt"):
                continue
            truth = os.path.join(set_folder, stem + ".gt.png")
            if os.path.exists(truth):
                pages.append(Page(set_name, stem, os.path.join(set_folder, file_name), truth))
    return pages


def load_truth_ink(page: Page) -> numpy.ndarray:
    return numpy.asarray(Image.open(page.truth_path).convert("L")) < 128
