// Chooses the four thresholding parameters from a page's own pixels: measures
// its paper and ink levels, its pixel noise and the width of its strokes on a
// sample of the page, and Otsu's threshold of all its pixels, and turns those
// measures into a window, a sensitivity and the two bounds. The same pixels
// always give the same numbers.
#include "threshold/choose_parameters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "threshold/resolution.h"
#include "threshold/window_placement.h"

namespace {

// The page is cut into at most kGrid x kGrid tiles of at least kMinimumTile
// pixels a side; each tile's darkest and lightest sampled pixels give the
// local split between ink and paper that the stroke measure uses.
constexpr uint32_t kGrid = 32;
constexpr uint32_t kMinimumTile = 16;
// About this many pixels of whole scanlines are measured, each read as the
// mean of kStack scanlines: a few milliseconds on a 600-dpi A4 page.
constexpr uint64_t kScannedPixels = 1u << 19;
constexpr uint32_t kStack = 4;
constexpr uint32_t kChunk = 2048;
// The shares of the levels in tiles with ink at which ink and paper are read.
constexpr double kInkShare = 0.03;
constexpr double kPaperShare = 0.6;
constexpr double kLightPaperShare = 0.95;
// Otsu's two classes of a page closer than this many deviations of noise are
// one level.
constexpr double kLeastContrast = 4.0;
// The extremes of a few thousand values of noise alone lie about 7 deviations
// apart; a tile whose extremes are further apart holds ink.
constexpr double kTileNoiseSpread = 9.0;
// Dark runs longer than this are not strokes (rules, photographs, shadows).
constexpr uint32_t kLongestRun = 255;
// Fewer measured strokes than this, and the page is taken to show none.
constexpr uint64_t kFewestRuns = 40;

// The rule itself. Its constants were chosen on real degraded pages with a
// hand-made ground truth, each one leaving a whole set of pages out and
// measured on that set (bench/real/README.md), and ship as chosen on all of
// them: windows centred on their pixels, which keep a dark border or a page
// edge out of the words beside it, the window's size and the sensitivity
// below, a lower bound of 0, and an upper bound at Otsu's threshold of the
// whole page, so that only what is darker than that split is left to the
// window.
// The window: about five lines of text, whatever the resolution.
constexpr double kWindowPerStroke = 20.0;
constexpr double kWindowInches = 0.25;  // for a page that shows no strokes
constexpr int32_t kWindowUnknownResolution = 75;
constexpr double kSensitivity = -0.8;
// On a page that shows no strokes Otsu's split halves the paper's noise; the
// upper bound then lies below the paper, taken three quarters of the way from
// its median to its lightest level, by the larger of two margins: some
// deviations of the noise, and a share of the contrast between ink and paper.
constexpr double kLightPaperWeight = 0.75;
constexpr double kNoiseMargin = 3.0;
constexpr double kContrastMargin = 0.25;
// Specks of at most this many stroke widths squared are removed. On the
// real pages a quarter to one stroke width squared do about as well; at one,
// tesseract loses words on pages at 300 dpi (dots and commas go), so the
// smallest of those.
constexpr double kDespecklePerStrokeArea = 0.25;

using Histogram = std::array<uint64_t, 256>;

uint64_t Total(const Histogram& counts) {
  uint64_t total = 0;
  for (uint64_t count : counts) total += count;
  return total;
}

// The smallest value v for which more than share of the counts lie at or
// below v; 0 for an empty histogram.
int Quantile(const Histogram& counts, double share) {
  uint64_t total = Total(counts);
  if (total == 0) return 0;
  auto wanted = static_cast<uint64_t>(share * static_cast<double>(total));
  uint64_t seen = 0;
  for (int value = 0; value < 256; ++value) {
    seen += counts[value];
    if (seen > wanted) return value;
  }
  return 255;
}

// Otsu's threshold: the t that best separates values <= t from values > t.
// Where no value lies between two classes every t in the gap separates them
// equally well; the middle of the first such run of ties is taken, not its
// first level, which would sit on the darker class's edge.
int OtsuThreshold(const Histogram& counts) {
  double total = 0, sum = 0;
  for (int value = 0; value < 256; ++value) {
    total += static_cast<double>(counts[value]);
    sum += static_cast<double>(value) * static_cast<double>(counts[value]);
  }
  double below = 0, below_sum = 0, best = -1;
  int first_best = -1, last_best = -1;
  for (int t = 0; t < 255; ++t) {
    below += static_cast<double>(counts[t]);
    below_sum += static_cast<double>(t) * static_cast<double>(counts[t]);
    double above = total - below;
    if (below == 0 || above == 0) continue;
    double difference = below_sum / below - (sum - below_sum) / above;
    double between = below * above * difference * difference;
    if (between > best) {
      best = between;
      first_best = last_best = t;
    } else if (between == best && last_best == t - 1) {
      last_best = t;
    }
  }
  return first_best < 0 ? 127 : (first_best + last_best) / 2;
}

// The mean of the run lengths between the 10th and the 90th percentile of
// their counts: steadier than the median where strokes are one or two pixels.
double TrimmedMeanRun(const std::array<uint64_t, kLongestRun + 1>& runs, uint64_t total) {
  auto low = static_cast<uint64_t>(0.1 * static_cast<double>(total));
  auto high = static_cast<uint64_t>(0.9 * static_cast<double>(total));
  uint64_t seen = 0, kept = 0;
  double sum = 0;
  for (uint32_t length = 1; length <= kLongestRun; ++length) {
    // The counts of this length that fall within (low, high].
    uint64_t from = std::max(seen, low), to = std::min(seen + runs[length], high);
    if (to > from) {
      kept += to - from;
      sum += static_cast<double>(length) * static_cast<double>(to - from);
    }
    seen += runs[length];
  }
  return kept == 0 ? 0.0 : sum / static_cast<double>(kept);
}

// The nearest multiple of 0.05, as the double that its two-decimal text reads
// back to, so that the printed text and the number are one and the same.
double OnPrintedGrid(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", std::round(value * 20.0) / 20.0);
  double number = std::strtod(text, nullptr);
  return number == 0.0 ? 0.0 : number;  // never -0
}

int32_t OddWindow(double size, uint32_t width, uint32_t height) {
  double largest = std::max(width, height);
  double clamped = std::min(std::max(size, 3.0), largest);
  auto window = static_cast<int32_t>(std::lround(clamped));
  if (window % 2 == 0) window += window + 1 <= largest ? 1 : -1;
  return std::max(window, 1);
}

}  // namespace

PageMeasures MeasurePage(const GreyView& page) {
  PageMeasures measures{};
  uint32_t width = page.width;
  uint32_t height = page.height;
  if (width == 0 || height == 0) return measures;
  auto row = [&](uint32_t y) {
    return page.first_scanline + static_cast<ptrdiff_t>(y) * page.stride;
  };
  // Four counts for each level, so that neighbouring pixels of one level do
  // not wait on each other's increment.
  std::array<Histogram, 4> partial_counts{};
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* pixels = row(y);
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
      ++partial_counts[0][pixels[x]];
      ++partial_counts[1][pixels[x + 1]];
      ++partial_counts[2][pixels[x + 2]];
      ++partial_counts[3][pixels[x + 3]];
    }
    for (; x < width; ++x) ++partial_counts[0][pixels[x]];
  }
  Histogram every_pixel{};
  for (const Histogram& counts : partial_counts) {
    for (int value = 0; value < 256; ++value) every_pixel[value] += counts[value];
  }
  measures.otsu_level = OtsuThreshold(every_pixel);
  // Whole scanlines, evenly spread. Each is read as the mean of it and the
  // next kStack - 1 (fewer at the top), which halves the noise but leaves
  // the width of upright strokes alone.
  uint64_t rows = std::clamp<uint64_t>(kScannedPixels / width, 1, height);
  uint32_t stack = std::min(kStack, height);
  auto scanline_of = [&](uint64_t r) {
    return static_cast<uint32_t>((2 * r + 1) * (height - stack + 1) / (2 * rows));
  };
  uint32_t tiles_x = std::clamp<uint32_t>(width / kMinimumTile, 1, kGrid);
  uint32_t tiles_y = std::clamp<uint32_t>(height / kMinimumTile, 1, kGrid);
  // The stacked levels of scanline y, kChunk columns at a time from column from.
  std::array<uint8_t, kChunk> chunk;
  auto stack_chunk = [&](uint32_t y, uint32_t from, uint32_t count) {
    std::array<uint16_t, kChunk> sums{};
    for (uint32_t k = 0; k < stack; ++k) {
      const uint8_t* pixels = row(y + k) + from;
      for (uint32_t i = 0; i < count; ++i) sums[i] = static_cast<uint16_t>(sums[i] + pixels[i]);
    }
    for (uint32_t i = 0; i < count; ++i)
      chunk[i] = static_cast<uint8_t>((sums[i] + stack / 2) / stack);
  };
  // The first column of each tile column, and one past the last.
  std::array<uint32_t, kGrid + 1> tile_start;
  for (uint32_t t = 0; t <= tiles_x; ++t) {
    tile_start[t] = static_cast<uint32_t>((uint64_t{t} * width + tiles_x - 1) / tiles_x);
  }

  // First pass: the histogram of the stacked levels, each tile's extremes, and
  // the pixel-to-pixel differences of the plain scanlines.
  std::array<uint8_t, kGrid * kGrid> darkest, lightest;
  darkest.fill(255);
  lightest.fill(0);
  Histogram levels{}, differences{};
  for (uint64_t r = 0; r < rows; ++r) {
    uint32_t y = scanline_of(r);
    const uint8_t* pixels = row(y);
    for (uint32_t x = 0; x + 1 < width; ++x) ++differences[std::abs(pixels[x + 1] - pixels[x])];
    uint32_t tile_row = static_cast<uint32_t>(uint64_t{y} * tiles_y / height) * kGrid;
    uint32_t tile_column = 0;
    for (uint32_t from = 0; from < width; from += kChunk) {
      uint32_t count = std::min(kChunk, width - from);
      stack_chunk(y, from, count);
      for (uint32_t i = 0; i < count; ++i) {
        while (from + i >= tile_start[tile_column + 1]) ++tile_column;
        uint8_t value = chunk[i];
        ++levels[value];
        uint32_t tile = tile_row + tile_column;
        darkest[tile] = std::min(darkest[tile], value);
        lightest[tile] = std::max(lightest[tile], value);
      }
    }
  }
  // The median difference of two neighbours with independent normal noise of
  // deviation s is 0.954 s; ink edges move it little, as most neighbours are paper.
  measures.noise = Quantile(differences, 0.5) / 0.954;
  int split = OtsuThreshold(levels);
  Histogram ink_levels{}, paper_levels{};
  for (int value = 0; value < 256; ++value) {
    (value <= split ? ink_levels : paper_levels)[value] = levels[value];
  }
  int ink = Quantile(ink_levels, 0.5), paper = Quantile(paper_levels, 0.5);
  // Two classes closer than the noise can part are one level (a blank page):
  // ink and paper are then its median.
  if (Total(ink_levels) == 0 || Total(paper_levels) == 0 ||
      paper - ink < kLeastContrast * measures.noise) {
    ink = paper = Quantile(levels, 0.5);
  }
  measures.paper_level = paper;
  measures.light_paper_level = paper;
  measures.ink_level = ink;

  // A tile holds ink when its extremes lie further apart than the noise of
  // the stacked levels can take them; its split is their midpoint.
  double stacked_noise = measures.noise / std::sqrt(static_cast<double>(stack));
  double least_spread = std::max({16.0, (paper - ink) / 2.0, kTileNoiseSpread * stacked_noise});
  std::array<int16_t, kGrid * kGrid> tile_split;
  for (uint32_t tile = 0; tile < kGrid * kGrid; ++tile) {
    bool has_ink =
        lightest[tile] >= darkest[tile] && lightest[tile] - darkest[tile] >= least_spread;
    tile_split[tile] = has_ink ? static_cast<int16_t>((darkest[tile] + lightest[tile]) / 2) : -1;
  }

  // Second pass: the ink runs under each tile's own split, and the levels in
  // the tiles that hold ink.
  std::array<uint64_t, kLongestRun + 1> runs{};
  uint64_t run_count = 0;
  Histogram in_ink_tiles{};
  for (uint64_t r = 0; r < rows; ++r) {
    uint32_t y = scanline_of(r);
    uint32_t tile_row = static_cast<uint32_t>(uint64_t{y} * tiles_y / height) * kGrid;
    uint32_t run = 0;
    bool run_from_edge = true;
    uint32_t tile_column = 0;
    for (uint32_t from = 0; from < width; from += kChunk) {
      uint32_t count = std::min(kChunk, width - from);
      stack_chunk(y, from, count);
      for (uint32_t i = 0; i < count; ++i) {
        while (from + i >= tile_start[tile_column + 1]) ++tile_column;
        int local_split = tile_split[tile_row + tile_column];
        bool dark = false;
        if (local_split >= 0) {
          dark = chunk[i] < local_split;
          ++in_ink_tiles[chunk[i]];
        }
        if (dark) {
          ++run;
          continue;
        }
        // A run cut by the picture's edge or a tile without ink is not measured.
        if (run > 0 && !run_from_edge && run <= kLongestRun && local_split >= 0) {
          ++runs[run];
          ++run_count;
        }
        run = 0;
        run_from_edge = local_split < 0;
      }
    }
  }
  measures.stroke_runs = run_count;
  measures.stroke_width = run_count >= kFewestRuns ? TrimmedMeanRun(runs, run_count) : 0.0;
  if (run_count >= kFewestRuns) {
    // Ink covers a tenth to a fifth of a tile of text: its darkest few
    // hundredths are the cores of strokes, and more than half of it is paper.
    measures.ink_level = Quantile(in_ink_tiles, kInkShare);
    measures.paper_level = Quantile(in_ink_tiles, kPaperShare);
    measures.light_paper_level = Quantile(in_ink_tiles, kLightPaperShare);
  }
  return measures;
}

ThresholdParameters ChooseThresholdParameters(const PageMeasures& measures, uint32_t width,
                                              uint32_t height, double dpi_x, double dpi_y) {
  ThresholdParameters parameters{};
  Resolution known = KnownResolution(dpi_x, dpi_y);
  double window;
  if (measures.stroke_width > 0) {
    window = kWindowPerStroke * measures.stroke_width;
  } else if (known.x > 0) {
    window = kWindowInches * std::sqrt(known.x * known.y);
  } else {
    window = kWindowUnknownResolution;
  }
  parameters.region_size = OddWindow(window, width, height);
  parameters.sensitivity = OnPrintedGrid(kSensitivity);
  parameters.lower_bound = 0;
  if (measures.stroke_width > 0) {
    parameters.upper_bound = measures.otsu_level;
    return parameters;
  }
  double contrast = std::max(0, measures.paper_level - measures.ink_level);
  double margin = std::max(kNoiseMargin * measures.noise, kContrastMargin * contrast);
  double paper = measures.paper_level +
                 kLightPaperWeight * (measures.light_paper_level - measures.paper_level);
  parameters.upper_bound = static_cast<int32_t>(std::clamp(std::lround(paper - margin), 0L, 255L));
  return parameters;
}

ThresholdParameters ChooseThresholdParameters(const GreyView& page, double dpi_x, double dpi_y) {
  return ChooseThresholdParameters(MeasurePage(page), page.width, page.height, dpi_x, dpi_y);
}

PageChoice ChoosePage(const GreyView& page, double dpi_x, double dpi_y) {
  PageMeasures measures = MeasurePage(page);
  PageChoice choice = {ChooseThresholdParameters(measures, page.width, page.height, dpi_x, dpi_y),
                       0, WindowPlacement::kCentred};
  if (measures.stroke_width > 0) {
    double area = kDespecklePerStrokeArea * measures.stroke_width * measures.stroke_width;
    choice.despeckle_area = static_cast<uint32_t>(std::lround(area));
  }
  return choice;
}

std::string FormatPageChoice(const PageChoice& choice) {
  std::string options;
  if (choice.placement == WindowPlacement::kCentred) options += "--centred ";
  if (choice.despeckle_area > 0) {
    options += "--despeckle=" + std::to_string(choice.despeckle_area) + " ";
  }
  return options + FormatThresholdParameters(choice.parameters);
}

std::string FormatThresholdParameters(const ThresholdParameters& parameters) {
  // The shortest %g text that reads back to the same double.
  char sensitivity[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(sensitivity, sizeof sensitivity, "%.*g", digits, parameters.sensitivity);
    if (std::strtod(sensitivity, nullptr) == parameters.sensitivity) break;
  }
  return std::to_string(parameters.region_size) + " " + sensitivity + " " +
         std::to_string(parameters.lower_bound) + " " + std::to_string(parameters.upper_bound);
}
