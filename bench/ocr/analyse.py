#!/usr/bin/python3
"""Reads the OCR benchmark's results.csv: picks the parameters to recommend,
prints the table of recall per page, and draws the heat map of recall.

    bench/ocr/analyse.py out/ocr/results.csv [recall.png]

The goals for a parameter set: on every page a word recall at least the grey
page's (tesseract's default thresholding) less one point, and on the hard
pages five points above tesseract's best thresholding of the grey page (the
best of its default, Otsu and Sauvola). The first is what a recommendation
must meet; the second cannot be met where tesseract itself reads 96 % or more.
So sets are ranked by how far they fall short of the first on their worst
page (0 when they meet it), then by their mean recall over all pages. The rule
for every resolution is the 300-dpi window scaled with the resolution, with
the sensitivity and bounds ranked so over all resolutions together.
"""
import collections
import csv
import sys

GREY = "tesseract"
TESSERACT_METHODS = ["tesseract", "tesseract-otsu", "tesseract-sauvola"]


def Load(csv_path):
    with open(csv_path, newline="") as csv_file:
        rows = list(csv.DictReader(csv_file))
    for row in rows:
        row["dpi"] = int(row["dpi"])
        row["hard"] = row["hard"] == "1"
        row["recall"] = float(row["recall"])
        row["precision"] = float(row["precision"])
        if row["method"] == "dorvik":
            row["key"] = (int(row["region_size"]), float(row["sensitivity"]),
                          int(row["lower_bound"]), int(row["upper_bound"]))
    return rows


def Baselines(rows):
    """{(dpi, page): {method: recall}} for tesseract's own thresholdings."""
    baselines = collections.defaultdict(dict)
    for row in rows:
        if row["method"] != "dorvik":
            baselines[row["dpi"], row["page"]][row["method"]] = row["recall"]
    return baselines


def Shortfall(by_page, baselines, dpi):
    """How far the worst page falls short of the grey page's recall less one
    point: 0 when every page meets it."""
    return min(0.0, min(row["recall"] - baselines[dpi, page][GREY] + 0.01
                        for page, row in by_page.items()))


def ByParameters(rows, dpi):
    """{parameter key: {page: row}} for dorvik's runs at one resolution."""
    sets = collections.defaultdict(dict)
    for row in rows:
        if row["method"] == "dorvik" and row["dpi"] == dpi:
            sets[row["key"]][row["page"]] = row
    return sets


def Rank(rows, dpi):
    """(shortfall, mean recall, parameter key) at `dpi`, best first."""
    baselines = Baselines(rows)
    pages = {page for d, page in baselines if d == dpi}
    scores = []
    for key, by_page in ByParameters(rows, dpi).items():
        if set(by_page) != pages:
            continue
        mean = sum(row["recall"] for row in by_page.values()) / len(by_page)
        scores.append((Shortfall(by_page, baselines, dpi), mean, key))
    scores.sort(reverse=True)
    return scores


def Scaled(window_300, dpi):
    """As the benchmark scales its windows: the half-width, rounded down."""
    return max(3, 2 * ((window_300 // 2) * dpi // 300) + 1)


def RankCommon(rows):
    """(window at 300 dpi, sensitivity, lower, upper) best at every resolution
    together, by the worst margin over all resolutions."""
    resolutions = sorted({row["dpi"] for row in rows})
    combined = collections.defaultdict(list)
    for dpi in resolutions:
        for worst, mean, key in Rank(rows, dpi):
            for window_300 in range(3, 1000, 2):
                if Scaled(window_300, dpi) == key[0]:
                    combined[(window_300,) + key[1:]].append((worst, mean))
                    break
    scores = [(min(w for w, _ in values), sum(m for _, m in values) / len(values), key)
              for key, values in combined.items() if len(values) == len(resolutions)]
    scores.sort(reverse=True)
    return scores


def RecommendedKeys(rows):
    """{dpi: parameter key} of the best set at every resolution together, or
    of the best at each resolution when no set was run at all of them."""
    resolutions = sorted({row["dpi"] for row in rows})
    common = RankCommon(rows)
    if not common:
        return {dpi: Rank(rows, dpi)[0][2] for dpi in resolutions}
    window_300, sensitivity, lower, upper = common[0][2]
    return {dpi: (Scaled(window_300, dpi), sensitivity, lower, upper) for dpi in resolutions}


def Table(rows, dpi, key):
    """Markdown: per page the recall of `key`, of the grey page and of
    tesseract's Otsu and Sauvola, and the difference to the grey page and to
    tesseract's best."""
    baselines = Baselines(rows)
    by_page = ByParameters(rows, dpi)[key]
    lines = ["| page | dorvik | grey page | tesseract Otsu | tesseract Sauvola "
             "| dorvik - grey page | dorvik - tesseract's best |",
             "|---|---|---|---|---|---|---|"]
    for page, row in by_page.items():
        b = baselines[dpi, page]
        name = f"{page} (hard)" if row["hard"] else page
        lines.append(f"| {name} | {100 * row['recall']:.1f} "
                     f"| {100 * b['tesseract']:.1f} | {100 * b['tesseract-otsu']:.1f} "
                     f"| {100 * b['tesseract-sauvola']:.1f} "
                     f"| {100 * (row['recall'] - b['tesseract']):+.1f} "
                     f"| {100 * (row['recall'] - max(b.values())):+.1f} |")
    means = [Mean(by_page, baselines, dpi, method) for method in ["dorvik"] + TESSERACT_METHODS]
    lines.append("| mean | " + " | ".join(f"{100 * m:.1f}" for m in means) +
                 f" | {100 * (means[0] - means[1]):+.1f} | |")
    return "\n".join(lines)


def Mean(by_page, baselines, dpi, method):
    """The mean recall over the pages of `by_page`, of dorvik or of a tesseract method."""
    if method == "dorvik":
        values = [row["recall"] for row in by_page.values()]
    else:
        values = [baselines[dpi, page][method] for page in by_page]
    return sum(values) / len(values)


def ReadmeTable(rows, keys):
    """Markdown: one row per page, dorvik with `keys` ({dpi: key}) and
    tesseract's three thresholdings of the grey page at every resolution."""
    baselines = Baselines(rows)
    resolutions = sorted(keys)
    by_dpi = {dpi: ByParameters(rows, dpi)[keys[dpi]] for dpi in resolutions}
    header = ["page"]
    for dpi in resolutions:
        header += [f"{dpi} dpi: dorvik", "grey page", "Otsu", "Sauvola"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for page, row in by_dpi[resolutions[0]].items():
        cells = [f"{page} (hard)" if row["hard"] else page]
        for dpi in resolutions:
            b = baselines[dpi, page]
            cells += [f"{100 * v:.1f}" for v in
                      [by_dpi[dpi][page]["recall"]] + [b[m] for m in TESSERACT_METHODS]]
        lines.append("| " + " | ".join(cells) + " |")
    cells = ["mean"]
    for dpi in resolutions:
        cells += [f"{100 * Mean(by_dpi[dpi], baselines, dpi, m):.1f}"
                  for m in ["dorvik"] + TESSERACT_METHODS]
    lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def PlotRecall(csv_path, png_path, keys=None):
    """For each resolution, the worst page's recall over window and sensitivity,
    at the bounds of the recommended set (marked)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rows = Load(csv_path)
    resolutions = sorted({row["dpi"] for row in rows})
    figure, axes = plt.subplots(1, len(resolutions), figsize=(5.2 * len(resolutions), 4.4),
                                squeeze=False)
    for axis, dpi in zip(axes[0], resolutions):
        key = (keys or RecommendedKeys(rows))[dpi]
        sets = ByParameters(rows, dpi)
        windows = sorted({k[0] for k in sets})
        sensitivities = sorted({k[1] for k in sets})
        grid = [[min(r["recall"] for r in sets[(w, s) + key[2:]].values()) * 100
                 if (w, s) + key[2:] in sets else float("nan") for s in sensitivities]
                for w in windows]
        image = axis.imshow(grid, vmin=0, vmax=100, cmap="viridis", origin="lower", aspect="auto")
        for i, w in enumerate(windows):
            for j, s in enumerate(sensitivities):
                value = grid[i][j]
                axis.text(j, i, f"{value:.0f}", ha="center", va="center", fontsize=7,
                          color="black" if value > 60 else "white")
        axis.add_patch(plt.Rectangle((sensitivities.index(key[1]) - 0.5, windows.index(key[0]) - 0.5),
                                     1, 1, fill=False, edgecolor="red", linewidth=2))
        axis.set_xticks(range(len(sensitivities)), [f"{s:g}" for s in sensitivities])
        axis.set_yticks(range(len(windows)), [str(w) for w in windows])
        axis.set_xlabel("sensitivity")
        axis.set_ylabel("region_size")
        axis.set_title(f"{dpi} dpi, bounds {key[2]} and {key[3]}: worst page's word recall (%)",
                       fontsize=9)
        figure.colorbar(image, ax=axis)
    figure.tight_layout()
    figure.savefig(png_path, dpi=110)


def Main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    rows = Load(sys.argv[1])
    resolutions = sorted({row["dpi"] for row in rows})
    for dpi in resolutions:
        print(f"## {dpi} dpi, best sets (shortfall, mean recall, parameters)")
        for worst, mean, key in Rank(rows, dpi)[:8]:
            print(f"{100 * worst:+6.1f} {100 * mean:6.1f}  {key}")
    common = RankCommon(rows)
    if common:
        print("## the same set at every resolution (window given at 300 dpi)")
        for worst, mean, key in common[:8]:
            print(f"{100 * worst:+6.1f} {100 * mean:6.1f}  {key}")
        keys = RecommendedKeys(rows)
        for dpi in resolutions:
            print(f"\n### {dpi} dpi: dorvik page.png {' '.join(f'{v:g}' for v in keys[dpi])}")
            print(Table(rows, dpi, keys[dpi]))
        print("\n### the README's table\n")
        print(ReadmeTable(rows, keys))
        if len(sys.argv) > 2:
            PlotRecall(sys.argv[1], sys.argv[2], keys)
    return 0


if __name__ == "__main__":
    sys.exit(Main())
