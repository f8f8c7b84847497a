// The automatic choice of parameters: what it measures on pages whose paper,
// ink, noise and stroke width are known, that the resolution does not move it
// on a page of text, that no picture makes it give numbers the rule cannot
// take, and that the printed text reads back to the same numbers.
#include "threshold/choose_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "threshold/binarize_pixels.h"

namespace {

struct Page {
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> pixels;  // scanline y at y * width
};

// A page of "text": lines of words, each word a row of upright strokes of
// stroke pixels, as tall as five strokes and two strokes apart, the lines ten
// strokes apart, with margins; paper and ink levels with normal noise.
Page MakeTextPage(uint32_t width, uint32_t height, uint32_t stroke, int paper, int ink,
                  double noise, unsigned seed) {
  Page page{width, height, std::vector<uint8_t>(size_t{width} * height)};
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, noise);
  std::uniform_int_distribution<int> letters(2, 7);
  std::vector<bool> is_ink(page.pixels.size(), false);
  uint32_t margin = 8 * stroke;
  for (uint32_t top = margin; top + 5 * stroke < height - margin; top += 10 * stroke) {
    uint32_t x = margin;
    while (x < width - margin) {
      int strokes = letters(random);
      for (int s = 0; s < strokes && x + stroke < width - margin; ++s, x += 3 * stroke) {
        for (uint32_t y = top; y < top + 5 * stroke; ++y) {
          for (uint32_t dx = 0; dx < stroke; ++dx) is_ink[size_t{y} * width + x + dx] = true;
        }
      }
      x += 4 * stroke;  // the space between words
    }
  }
  for (size_t i = 0; i < page.pixels.size(); ++i) {
    double value = (is_ink[i] ? ink : paper) + normal(random);
    page.pixels[i] = static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, value))));
  }
  return page;
}

PageMeasures Measure(const Page& page) {
  return MeasurePage({page.pixels.data(), page.width, page.width, page.height});
}

ThresholdParameters Choose(const Page& page, double dpi_x, double dpi_y) {
  return ChooseThresholdParameters({page.pixels.data(), page.width, page.width, page.height}, dpi_x,
                                   dpi_y);
}

// What every choice must be, whatever the picture: numbers the command takes
// without a warning, and a sensitivity on the grid of 0.05 that its text
// gives back.
void ExpectValid(const ThresholdParameters& chosen, uint32_t width, uint32_t height) {
  EXPECT_GE(chosen.region_size, 1);
  EXPECT_EQ(chosen.region_size % 2, 1);
  EXPECT_LE(static_cast<uint32_t>(chosen.region_size), std::max(width, height));
  EXPECT_TRUE(std::isfinite(chosen.sensitivity));
  double twentieths = chosen.sensitivity * 20;
  EXPECT_NEAR(twentieths, std::round(twentieths), 1e-9);
  EXPECT_GE(chosen.lower_bound, 0);
  EXPECT_LE(chosen.lower_bound, chosen.upper_bound);
  EXPECT_LE(chosen.upper_bound, 255);
  std::string text = FormatThresholdParameters(chosen);
  long region = 0, lower = 0, upper = 0;
  char sensitivity[64] = {};
  ASSERT_EQ(std::sscanf(text.c_str(), "%ld %63s %ld %ld", &region, sensitivity, &lower, &upper), 4)
      << text;
  EXPECT_EQ(region, chosen.region_size);
  EXPECT_EQ(std::strtod(sensitivity, nullptr), chosen.sensitivity) << text;
  EXPECT_EQ(lower, chosen.lower_bound);
  EXPECT_EQ(upper, chosen.upper_bound);
}

TEST(MeasurePage, ReadsPaperInkNoiseAndStrokeWidthOfAKnownPage) {
  struct Case {
    uint32_t stroke;
    int paper, ink;
    double noise;
  };
  for (const Case& c : {Case{2, 225, 30, 3.0}, Case{4, 220, 40, 5.0}, Case{8, 200, 60, 8.0},
                        Case{4, 150, 90, 4.0}}) {
    SCOPED_TRACE("stroke " + std::to_string(c.stroke) + ", paper " + std::to_string(c.paper));
    Page page = MakeTextPage(160 * c.stroke, 220 * c.stroke, c.stroke, c.paper, c.ink, c.noise, 7);
    PageMeasures measures = Measure(page);
    EXPECT_NEAR(measures.paper_level, c.paper, 3);
    EXPECT_NEAR(measures.ink_level, c.ink, 3);
    // Ink edges add a little to the noise seen between neighbours.
    EXPECT_NEAR(measures.noise, c.noise, 0.25 * c.noise);
    EXPECT_NEAR(measures.stroke_width, c.stroke, 0.2 * c.stroke);
  }
}

TEST(MeasurePage, OtsuLevelOfEveryPixelTakesTheMiddleOfAnEmptyGap) {
  struct Case {
    const char* name;
    std::vector<uint8_t> pixels;
    int otsu_level;
  };
  // Two levels a and b: every t from a to b - 1 separates them alike, and
  // the middle is (a + b - 1) / 2. One level has no split at all.
  const Case cases[] = {
      {"40 and 200", {40, 200, 200, 200, 40, 200}, 119},
      {"0 and 255", {0, 255}, 127},
      {"0 and 1", {1, 0, 1, 1}, 0},
      {"one level", {90, 90, 90}, 127},
      // 10, 20 and 240: the split between {10, 20} and {240} is the better one.
      {"three levels", {10, 20, 240, 10, 20, 240, 240, 240}, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto width = static_cast<uint32_t>(c.pixels.size());
    EXPECT_EQ(MeasurePage({c.pixels.data(), width, width, 1}).otsu_level, c.otsu_level);
  }
}

TEST(ChooseThresholdParameters, WindowFollowsTheStrokesAndBoundLiesBetweenInkAndPaper) {
  Page fine = MakeTextPage(640, 880, 4, 220, 40, 5.0, 1);
  Page coarse = MakeTextPage(1280, 1760, 8, 220, 40, 5.0, 1);
  ThresholdParameters at_300 = Choose(fine, 300, 300);
  ThresholdParameters at_600 = Choose(coarse, 600, 600);
  ExpectValid(at_300, fine.width, fine.height);
  ExpectValid(at_600, coarse.width, coarse.height);
  // Several lines of text in a window, but far less than the page.
  EXPECT_GE(at_300.region_size, 4 * 10);
  EXPECT_LE(at_300.region_size, 4 * 60);
  double ratio = static_cast<double>(at_600.region_size) / at_300.region_size;
  EXPECT_GT(ratio, 1.7);
  EXPECT_LT(ratio, 2.3);
  for (const ThresholdParameters& chosen : {at_300, at_600}) {
    EXPECT_LT(chosen.sensitivity, 0);  // paper windows must not turn their noise black
    EXPECT_GT(chosen.upper_bound, 40 + 30);
    EXPECT_LT(chosen.upper_bound, 220 - 2 * 5);
  }
}

TEST(ChooseThresholdParameters, ResolutionOfATextPageChangesNothing) {
  Page page = MakeTextPage(640, 880, 4, 210, 50, 6.0, 3);
  ThresholdParameters unknown = Choose(page, 0, 0);
  for (double dpi : {72.0, 2.54, 300.0, 600.0, 1200.0}) {
    ThresholdParameters given = Choose(page, dpi, dpi);
    EXPECT_EQ(FormatThresholdParameters(given), FormatThresholdParameters(unknown)) << dpi;
  }
}

TEST(ChooseThresholdParameters, BlankPageTakesItsWindowFromAPlausibleResolution) {
  Page blank{800, 1100, std::vector<uint8_t>(800 * 1100)};
  std::mt19937 random(5);
  std::normal_distribution<double> normal(215.0, 4.0);
  for (uint8_t& pixel : blank.pixels) pixel = static_cast<uint8_t>(std::lround(normal(random)));
  ThresholdParameters at_300 = Choose(blank, 300, 300);
  ThresholdParameters at_600 = Choose(blank, 600, 600);
  ThresholdParameters unknown = Choose(blank, 0, 0);
  for (const ThresholdParameters& chosen : {at_300, at_600, unknown}) {
    ExpectValid(chosen, blank.width, blank.height);
  }
  EXPECT_NEAR(static_cast<double>(at_600.region_size) / at_300.region_size, 2.0, 0.1);
  // 72 dpi is what a file without a resolution reports; 2.54 no scanner makes.
  EXPECT_EQ(FormatThresholdParameters(Choose(blank, 72, 72)), FormatThresholdParameters(unknown));
  EXPECT_EQ(FormatThresholdParameters(Choose(blank, 2.54, 2.54)),
            FormatThresholdParameters(unknown));
  // Its noise does not turn into speckle: a few pixels in a thousand at most,
  // where the local rule alone would blacken one in ten.
  struct Count {
    uint32_t width;
    uint64_t black = 0;
  } count{blank.width};
  auto sink = [](void* context, uint32_t, const uint8_t* bits) {
    auto& counted = *static_cast<Count*>(context);
    for (uint32_t x = 0; x < counted.width; ++x)
      counted.black += (bits[x / 8] >> (7 - x % 8) & 1) == 0;
  };
  ASSERT_TRUE(BinarizePixels({blank.pixels.data(), blank.width, blank.width, blank.height},
                             {unknown}, 1, KernelPath::kBest, sink, &count));
  EXPECT_LT(count.black, blank.pixels.size() / 500);
}

TEST(ChooseThresholdParameters, AnyPictureGivesNumbersTheRuleTakes) {
  struct Case {
    const char* name;
    uint32_t width, height;
    int kind;  // 0 random, 1 all black, 2 all white, 3 one dark column
  };
  const Case cases[] = {
      {"1 x 1", 1, 1, 0},       {"one row", 300, 1, 0}, {"one column", 1, 300, 0},
      {"2 x 2", 2, 2, 0},       {"17 x 3", 17, 3, 3},   {"all black", 50, 40, 1},
      {"all white", 50, 40, 2}, {"noise", 257, 129, 0}, {"wide", 5000, 5, 3},
  };
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pixels(size_t{c.width} * c.height);
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        uint8_t value = static_cast<uint8_t>(random());
        if (c.kind == 1) value = 0;
        if (c.kind == 2) value = 255;
        if (c.kind == 3) value = x == c.width / 2 ? 20 : 230;
        pixels[size_t{y} * c.width + x] = value;
      }
    }
    for (double dpi : {0.0, 300.0, std::nan(""), -5.0, 1e300}) {
      ExpectValid(ChooseThresholdParameters({pixels.data(), c.width, c.width, c.height}, dpi, dpi),
                  c.width, c.height);
    }
  }
}

TEST(ChooseThresholdParameters, TakesAnyScanlineOrderAndPadding) {
  Page page = MakeTextPage(400, 300, 3, 215, 35, 5.0, 9);
  // The same scanlines stored last first with padding, walked with a negative stride.
  uint32_t pitch = page.width + 13;
  std::vector<uint8_t> stored(size_t{pitch} * page.height, 0);
  for (uint32_t y = 0; y < page.height; ++y) {
    std::copy_n(page.pixels.begin() + size_t{y} * page.width, page.width,
                stored.begin() + size_t{page.height - 1 - y} * pitch);
  }
  const uint8_t* first = stored.data() + size_t{page.height - 1} * pitch;
  ThresholdParameters walked = ChooseThresholdParameters(
      {first, -static_cast<ptrdiff_t>(pitch), page.width, page.height}, 0, 0);
  EXPECT_EQ(FormatThresholdParameters(walked), FormatThresholdParameters(Choose(page, 0, 0)));
}

TEST(FormatThresholdParameters, WritesTheCommandsArgumentsThatReadBackExactly) {
  struct Case {
    ThresholdParameters parameters;
    const char* text;
  };
  const Case cases[] = {
      {{131, -1.4, 0, 170}, "131 -1.4 0 170"},
      {{75, -0.8, 0, 150}, "75 -0.8 0 150"},
      {{3, 0.05, 0, 255}, "3 0.05 0 255"},
      {{261, -1.0, 12, 200}, "261 -1 12 200"},
      {{1, 0.0, 0, 0}, "1 0 0 0"},
      {{5, 0.1 + 0.2, 0, 255}, "5 0.30000000000000004 0 255"},
      {{7, -1.25, -3, 300}, "7 -1.25 -3 300"},
  };
  for (const Case& c : cases) {
    std::string text = FormatThresholdParameters(c.parameters);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(std::strtod(text.c_str() + text.find(' ') + 1, nullptr), c.parameters.sensitivity);
  }
}

}  // namespace
