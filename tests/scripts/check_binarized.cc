// Checks a file that a batch recipe left against the reference binarization
// of its input: a 1-bit TIFF with one page for each page of the input (every
// page of a multi-page TIFF, GIF or ICO), each of its page's size and
// resolution, whose every pixel is the reference decision, black at index 0
// and white at 1. Prints the first difference. A set is the options of the
// stages --auto prints (--centred, --despeckle=AREA), if any, then four
// numbers. One set is for every page; a set for each page in turn is for
// --auto's results.
// Usage: check_binarized INPUT OUTPUT [STAGES] REGION_SIZE SENSITIVITY LOWER_BOUND UPPER_BOUND
// [...]
#include <FreeImage.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/reference.h"
#include "support/test_bitmaps.h"

namespace {

struct CloseMultiBitmap {
  void operator()(FIMULTIBITMAP* file) const { FreeImage_CloseMultiBitmap(file, 0); }
};
using MultiBitmapHandle = std::unique_ptr<FIMULTIBITMAP, CloseMultiBitmap>;

// A 24-bit page whose three channels are equal in every pixel as the 8-bit
// grey page it is (every grey rule gives that value); anything else as it is.
BitmapHandle GreyIfChannelsEqual(BitmapHandle page) {
  if (FreeImage_GetBPP(page.get()) != 24) return page;
  uint32_t width = FreeImage_GetWidth(page.get()), height = FreeImage_GetHeight(page.get());
  std::vector<uint8_t> values(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    // Scanline y of the one is scanline y of the other, both bottom-up.
    const BYTE* line = FreeImage_GetScanLine(page.get(), static_cast<int>(y));
    for (uint32_t x = 0; x < width; ++x) {
      const BYTE* pixel = line + 3 * x;
      if (pixel[0] != pixel[1] || pixel[1] != pixel[2]) return page;
      values[size_t{y} * width + x] = pixel[0];
    }
  }
  BitmapHandle grey = MakeGreyBitmap(width, height, values);
  FreeImage_SetDotsPerMeterX(grey.get(), FreeImage_GetDotsPerMeterX(page.get()));
  FreeImage_SetDotsPerMeterY(grey.get(), FreeImage_GetDotsPerMeterY(page.get()));
  return grey;
}

// The pages of a file, each a copy: one for a single-page format.
std::vector<BitmapHandle> LoadPages(const char* path) {
  std::vector<BitmapHandle> pages;
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
  if (format == FIF_UNKNOWN) return pages;
  if (format != FIF_TIFF && format != FIF_GIF && format != FIF_ICO) {
    BitmapHandle page(FreeImage_Load(format, path, 0));
    // A colour JPEG is decoded as --grey decodes it, with the accurate
    // inverse DCT.
    if (page && format == FIF_JPEG && FreeImage_GetBPP(page.get()) == 24) {
      page.reset(FreeImage_Load(format, path, JPEG_ACCURATE));
    }
    if (page) pages.push_back(GreyIfChannelsEqual(std::move(page)));
    return pages;
  }
  MultiBitmapHandle file(FreeImage_OpenMultiBitmap(format, path, FALSE, TRUE, TRUE, 0));
  if (!file) return pages;
  for (int index = 0; index < FreeImage_GetPageCount(file.get()); ++index) {
    FIBITMAP* page = FreeImage_LockPage(file.get(), index);
    if (page == nullptr) return {};
    pages.emplace_back(FreeImage_Clone(page));
    FreeImage_UnlockPage(file.get(), page, FALSE);
  }
  return pages;
}

// One set of the command line: its stages and its four numbers.
struct ParameterSet {
  bool centred = false;
  uint64_t despeckle_area = 0;
  char** numbers = nullptr;
};

// The sets in arguments, or none when they are not sets of that form.
std::vector<ParameterSet> ReadSets(int count, char** arguments) {
  std::vector<ParameterSet> sets;
  const std::string despeckle = "--despeckle=";
  for (int index = 0; index < count;) {
    ParameterSet set;
    for (; index < count && std::string(arguments[index]).compare(0, 2, "--") == 0; ++index) {
      std::string option = arguments[index];
      if (option == "--centred") {
        set.centred = true;
      } else if (option.compare(0, despeckle.size(), despeckle) == 0) {
        set.despeckle_area = std::strtoull(option.c_str() + despeckle.size(), nullptr, 10);
      } else {
        return {};
      }
    }
    if (count - index < 4) return {};
    set.numbers = arguments + index;
    index += 4;
    sets.push_back(set);
  }
  return sets;
}

// Empty when `output` is the reference binarization of `input`, else what differs.
std::string Difference(FIBITMAP* input, FIBITMAP* output, const ParameterSet& set) {
  char** parameters = set.numbers;
  if (FreeImage_GetBPP(output) != 1 || FreeImage_GetWidth(output) != FreeImage_GetWidth(input) ||
      FreeImage_GetHeight(output) != FreeImage_GetHeight(input) ||
      FreeImage_GetDotsPerMeterX(output) != FreeImage_GetDotsPerMeterX(input) ||
      FreeImage_GetDotsPerMeterY(output) != FreeImage_GetDotsPerMeterY(input)) {
    return "not a 1-bit picture of the input's size and resolution";
  }
  const RGBQUAD* palette = FreeImage_GetPalette(output);
  if (palette[0].rgbRed + palette[0].rgbGreen + palette[0].rgbBlue != 0 ||
      palette[1].rgbRed + palette[1].rgbGreen + palette[1].rgbBlue != 3 * 255) {
    return "index 0 is not black or index 1 not white";
  }
  std::vector<bool> white =
      ReferenceBinarize(input, std::atoi(parameters[0]), std::atof(parameters[1]),
                        std::atoi(parameters[2]), std::atoi(parameters[3]), set.centred);
  uint32_t width = FreeImage_GetWidth(input);
  ReferenceRemoveSpecks(&white, width, FreeImage_GetHeight(input), set.despeckle_area);
  for (uint32_t y = 0; y < FreeImage_GetHeight(input); ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (OutputBitIsWhite(output, x, y) != white[size_t{y} * width + x]) {
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) +
               ") differs from the reference";
      }
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<ParameterSet> sets =
      argc < 7 ? std::vector<ParameterSet>{} : ReadSets(argc - 3, argv + 3);
  if (sets.empty()) {
    std::fprintf(stderr,
                 "usage: check_binarized INPUT OUTPUT [STAGES] REGION SENSITIVITY LOWER UPPER "
                 "[[STAGES] REGION SENSITIVITY LOWER UPPER]...\n");
    return 2;
  }
  size_t parameter_sets = sets.size();
  std::vector<BitmapHandle> inputs = LoadPages(argv[1]);
  if (inputs.empty()) {
    std::printf("%s: cannot load the input\n", argv[1]);
    return 1;
  }
  if (FreeImage_GetFileType(argv[2], 0) != FIF_TIFF) {
    std::printf("%s: not a TIFF\n", argv[2]);
    return 1;
  }
  std::vector<BitmapHandle> outputs = LoadPages(argv[2]);
  if (outputs.size() != inputs.size()) {
    std::printf("%s: %zu pages, the input has %zu\n", argv[2], outputs.size(), inputs.size());
    return 1;
  }
  if (parameter_sets != 1 && parameter_sets != inputs.size()) {
    std::printf("%s: %zu sets of numbers for %zu pages\n", argv[1], parameter_sets, inputs.size());
    return 1;
  }
  for (size_t index = 0; index < inputs.size(); ++index) {
    const ParameterSet& set = sets[parameter_sets == 1 ? 0 : index];
    std::string difference = Difference(inputs[index].get(), outputs[index].get(), set);
    if (!difference.empty()) {
      std::printf("%s, page %zu: %s\n", argv[2], index + 1, difference.c_str());
      return 1;
    }
  }
  return 0;
}
