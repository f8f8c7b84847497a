// The kinds of picture: which the plain form takes, by which rule --grey
// turns each into grey (FreeImage's pixel types and byte orders mapped onto
// the plain scanline conversion of grey_conversion.h), and their names.
#include "cli/worker/grey_picture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "threshold/grey_conversion.h"

namespace {

// FreeImage keeps 24- and 32-bit pixels in the platform's colour order.
constexpr PixelLayout kLayout24 = FI_RGBA_RED == 0 ? PixelLayout::kRgb8 : PixelLayout::kBgr8;
constexpr PixelLayout kLayout32 = FI_RGBA_RED == 0 ? PixelLayout::kRgba8 : PixelLayout::kBgra8;

// kMasks: 16-bit words whose channels are where the bitmap's masks say, each
// scaled to 255 c / its largest value and then taken by the RGB rule, as 555
// and 565 are.
// kCmyk: 32-bit CMYK, as FreeImage reads a TIFF with TIFF_CMYK or a JPEG with
// JPEG_CMYK (C, M, Y, K in the order of the bytes), made RGB as PIL makes it
// and then taken by the RGB rule.
enum class Source { kUnsupported, kPalette, kPixels, kMasks, kCmyk };

// Only a kPixels source has its layout read: ConvertToGreyBitmap handles the palette, mask and
// CMYK sources by source alone, so the layouts LayoutOf fills in for those are placeholders.
struct PageLayout {
  Source source;
  PixelLayout layout;
};

// How --grey turns a kind of page into grey: the one rule that the
// conversion follows and that GreyTurnsIntoGrey tells the command's lines.
Source SourceOf(uint32_t image_type, uint32_t bits_per_pixel, uint32_t color_type) {
  // Inks of any other depth have no rule here.
  if (color_type == FIC_CMYK) {
    // The colour type is tested ahead of the switch on type because a CMYK page shares its pixel
    // type and depth with an RGBA one, and would otherwise be converted as if its inks were light
    // and its black an alpha.
    return image_type == FIT_BITMAP && bits_per_pixel == 32 ? Source::kCmyk : Source::kUnsupported;
  }
  switch (image_type) {
    case FIT_BITMAP:
      switch (bits_per_pixel) {
        case 1:
        case 4:
        case 8:
          return Source::kPalette;
        case 16:
          // Provisional: LayoutOf looks at the masks and turns 555 and 565 into kPixels.
          return Source::kMasks;
        case 24:
        case 32:
          return Source::kPixels;
        default:
          return Source::kUnsupported;
      }
    case FIT_UINT16:
    case FIT_RGB16:
    case FIT_RGBA16:
      return Source::kPixels;
    default:
      return Source::kUnsupported;
  }
}

// The kind's rule with the layout of its pixels: 16-bit 555 and 565 have
// layouts of their own.
PageLayout LayoutOf(FIBITMAP* page) {
  unsigned bits = FreeImage_GetBPP(page);
  Source source = SourceOf(FreeImage_GetImageType(page), bits, FreeImage_GetColorType(page));
  switch (source) {
    case Source::kPixels:
      break;
    case Source::kMasks:
      // The blue mask is the same five low bits in 555 and 565, so red and green are what tell the
      // two apart. A match switches the source to kPixels, and whole scanlines then go to
      // ConvertScanlineToGrey instead of single words through ConvertMaskedWords.
      if (FreeImage_GetBlueMask(page) == FI16_555_BLUE_MASK &&
          FreeImage_GetRedMask(page) == FI16_555_RED_MASK &&
          FreeImage_GetGreenMask(page) == FI16_555_GREEN_MASK) {
        return {Source::kPixels, PixelLayout::kRgb555};
      }
      if (FreeImage_GetBlueMask(page) == FI16_565_BLUE_MASK &&
          FreeImage_GetRedMask(page) == FI16_565_RED_MASK &&
          FreeImage_GetGreenMask(page) == FI16_565_GREEN_MASK) {
        return {Source::kPixels, PixelLayout::kRgb565};
      }
      return {source, PixelLayout::kRgb8};
    case Source::kCmyk:
      return {source, PixelLayout::kRgb8};
    default:
      return {source, PixelLayout::kGrey8};
  }
  switch (FreeImage_GetImageType(page)) {
    case FIT_UINT16:
      return {source, PixelLayout::kGrey16};
    case FIT_RGB16:
      return {source, PixelLayout::kRgb16};
    case FIT_RGBA16:
      return {source, PixelLayout::kRgba16};
    default:
      // Of the types SourceOf calls kPixels only FIT_BITMAP is left here, and its depth can only
      // be 24 or 32.
      return {source, bits == 24 ? kLayout24 : kLayout32};
  }
}

// The grey value of every palette index, by the RGB rule.
std::array<uint8_t, 256> GreyOfPalette(FIBITMAP* page) {
  // Starts at zero so that an index at or past the palette's count comes out black rather than
  // undefined.
  std::array<uint8_t, 256> grey{};
  const RGBQUAD* palette = FreeImage_GetPalette(page);
  unsigned count = std::min(FreeImage_GetColorsUsed(page), 256u);
  std::array<uint8_t, 3 * 256> colours{};
  for (unsigned i = 0; i < count; ++i) {
    colours[3 * i] = palette[i].rgbRed;
    colours[3 * i + 1] = palette[i].rgbGreen;
    colours[3 * i + 2] = palette[i].rgbBlue;
  }
  // The palette is converted as if it were a scanline of count RGB pixels, so a palette colour
  // gets the same grey as that colour in a 24-bit page.
  ConvertScanlineToGrey(colours.data(), count, PixelLayout::kRgb8, false, grey.data());
  return grey;
}

void ConvertIndices(const BYTE* indices, uint32_t width, unsigned bits,
                    const std::array<uint8_t, 256>& grey_of_index, BYTE* grey) {
  for (uint32_t x = 0; x < width; ++x) {
    unsigned index;
    if (bits == 8) {
      index = indices[x];
    } else if (bits == 4) {
      // Two pixels to a byte, the left one in the high half: a byte 0xA3 holds index 10 at even x
      // and 3 at odd x.
      index = (indices[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15u;
    } else {
      // SourceOf lets only depths 1, 4 and 8 reach the palette path, so this is 1 bit, leftmost
      // pixel in the top bit: x = 10 reads byte 1, shifted right by 5.
      index = (indices[x / 8] >> (7 - x % 8)) & 1u;
    }
    grey[x] = grey_of_index[index];
  }
}

// One channel of a 16-bit word: its bits under mask, scaled to 0 to 255; 0
// for a channel the masks leave out.
uint8_t MaskedChannel(uint32_t word, uint32_t mask) {
  // Must come first: __builtin_ctz is undefined for 0, and the divisor below would be 0 too.
  if (mask == 0) return 0;
  uint32_t shift = static_cast<uint32_t>(__builtin_ctz(mask));
  // The mask shifted down is the channel's largest value, provided its bits are contiguous. With
  // mask 0x0F00 and word 0x0A00 the shift is 8 and the result 255 * 10 / 15 = 170. The division
  // truncates, and a 16-bit word keeps the product well within 32 bits.
  return static_cast<uint8_t>(255 * ((word & mask) >> shift) / (mask >> shift));
}

void ConvertMaskedWords(FIBITMAP* page, const BYTE* words, uint32_t width, BYTE* grey) {
  uint32_t red = FreeImage_GetRedMask(page), green = FreeImage_GetGreenMask(page),
           blue = FreeImage_GetBlueMask(page);
  for (uint32_t x = 0; x < width; ++x) {
    uint16_t word;  // in the platform's order, as FreeImage keeps it
    std::memcpy(&word, words + 2 * size_t{x}, sizeof word);
    uint8_t rgb[3] = {MaskedChannel(word, red), MaskedChannel(word, green),
                      MaskedChannel(word, blue)};
    // Each pixel is passed on as a scanline of one, which spares a row buffer.
    ConvertScanlineToGrey(rgb, 1, PixelLayout::kRgb8, false, grey + x);
  }
}

// PIL's (255 - ink) (255 - black) / 255, rounded as PIL rounds it.
uint8_t InkOverBlack(uint32_t ink, uint32_t black) {
  // Adding 128 and folding the high byte back in divides by 255 to the nearest without a division.
  // Ink 155 over black 154 gives 100 * 101 = 10100, or 39.6: 10228 >> 8 is 39, and (39 + 10228) >>
  // 8 is 40.
  uint32_t product = (255 - ink) * (255 - black) + 128;
  return static_cast<uint8_t>(((product >> 8) + product) >> 8);
}

// rgb is scratch space from the caller, at least 3 * width bytes, overwritten by each scanline.
void ConvertCmyk(const BYTE* cmyk, uint32_t width, uint8_t* rgb, BYTE* grey) {
  for (uint32_t x = 0; x < width; ++x) {
    const BYTE* pixel = cmyk + 4 * size_t{x};
    for (int channel = 0; channel < 3; ++channel) {
      rgb[3 * size_t{x} + channel] = InkOverBlack(pixel[channel], pixel[3]);
    }
  }
  ConvertScanlineToGrey(rgb, width, PixelLayout::kRgb8, false, grey);
}

// The answer holds for the whole page, so that alpha is not applied to some scanlines and ignored
// in others. It stops at the first scanline with alpha; a page with none is read to its end.
bool PageHasAlpha(FIBITMAP* page, PixelLayout layout) {
  uint32_t width = FreeImage_GetWidth(page), height = FreeImage_GetHeight(page);
  for (uint32_t y = 0; y < height; ++y) {
    if (ScanlineHasAlpha(FreeImage_GetScanLine(page, static_cast<int>(y)), width, layout)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Leaves page unchanged and still the caller's; the new bitmap is the caller's to unload. Null has
// two meanings, told apart by *failure: SendLoadedPage reports kOutOfMemory as a failed load, but
// for kNoFixedScale still sends the header, without pixels. Scanline y goes to scanline y, which
// keeps the bottom row first.
FIBITMAP* ConvertToGreyBitmap(FIBITMAP* page, bool alpha_is_alpha, GreyFailure* failure) {
  PageLayout layout = LayoutOf(page);
  if (layout.source == Source::kUnsupported) {
    *failure = GreyFailure::kNoFixedScale;
    return nullptr;
  }
  uint32_t width = FreeImage_GetWidth(page), height = FreeImage_GetHeight(page);
  FIBITMAP* grey = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8);
  if (grey == nullptr) {
    *failure = GreyFailure::kOutOfMemory;
    return nullptr;
  }
  RGBQUAD* ramp = FreeImage_GetPalette(grey);
  for (int i = 0; i < 256; ++i) {
    ramp[i].rgbRed = ramp[i].rgbGreen = ramp[i].rgbBlue = static_cast<BYTE>(i);
    ramp[i].rgbReserved = 0;
  }
  FreeImage_SetDotsPerMeterX(grey, FreeImage_GetDotsPerMeterX(page));
  FreeImage_SetDotsPerMeterY(grey, FreeImage_GetDotsPerMeterY(page));
  if (layout.source == Source::kPalette) {
    std::array<uint8_t, 256> grey_of_index = GreyOfPalette(page);
    unsigned bits = FreeImage_GetBPP(page);
    for (uint32_t y = 0; y < height; ++y) {
      ConvertIndices(FreeImage_GetScanLine(page, static_cast<int>(y)), width, bits, grey_of_index,
                     FreeImage_GetScanLine(grey, static_cast<int>(y)));
    }
  } else if (layout.source == Source::kCmyk) {
    std::vector<uint8_t> rgb(3 * size_t{width});
    for (uint32_t y = 0; y < height; ++y) {
      ConvertCmyk(FreeImage_GetScanLine(page, static_cast<int>(y)), width, rgb.data(),
                  FreeImage_GetScanLine(grey, static_cast<int>(y)));
    }
  } else if (layout.source == Source::kMasks) {
    for (uint32_t y = 0; y < height; ++y) {
      ConvertMaskedWords(page, FreeImage_GetScanLine(page, static_cast<int>(y)), width,
                         FreeImage_GetScanLine(grey, static_cast<int>(y)));
    }
  } else {
    // A caller that already knows the alpha is real saves the scan of the page.
    bool apply_alpha = alpha_is_alpha || PageHasAlpha(page, layout.layout);
    for (uint32_t y = 0; y < height; ++y) {
      ConvertScanlineToGrey(FreeImage_GetScanLine(page, static_cast<int>(y)), width, layout.layout,
                            apply_alpha, FreeImage_GetScanLine(grey, static_cast<int>(y)));
    }
  }
  *failure = GreyFailure::kNone;
  return grey;
}

// The condition under which DivideByAlpha may run, since that steps four bytes a pixel and takes
// the fourth channel for alpha. Asking for FIC_RGBALPHA keeps out 32-bit CMYK.
bool MayCarryAssociatedAlpha(FIBITMAP* page) {
  return FreeImage_GetImageType(page) == FIT_BITMAP && FreeImage_GetBPP(page) == 32 &&
         FreeImage_GetColorType(page) == FIC_RGBALPHA;
}

// Works in place and must run once, before the conversion to grey: a second pass would brighten
// the colours again.
void DivideByAlpha(FIBITMAP* page) {
  uint32_t width = FreeImage_GetWidth(page), height = FreeImage_GetHeight(page);
  for (uint32_t y = 0; y < height; ++y) {
    BYTE* pixel = FreeImage_GetScanLine(page, static_cast<int>(y));
    for (uint32_t x = 0; x < width; ++x, pixel += 4) {
      uint32_t alpha = pixel[FI_RGBA_ALPHA];
      for (int channel : {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE}) {
        // Colour 60 at alpha 120 becomes 15300 / 120 = 127, truncated. A colour above its alpha,
        // such as 200 at 100, would give 510 and is held at 255; alpha 0 gives black instead of a
        // division by zero.
        uint32_t colour = alpha == 0 ? 0 : std::min(255u, 255u * pixel[channel] / alpha);
        pixel[channel] = static_cast<BYTE>(colour);
      }
    }
  }
}

bool TakeTiffColourMap(FIBITMAP* page, uint32_t colours, const uint16_t* red, const uint16_t* green,
                       const uint16_t* blue) {
  RGBQUAD* palette = FreeImage_GetPalette(page);
  // A colour count that differs from the palette's leaves the palette as FreeImage made it. Past
  // this check each of the three arrays must hold colours entries.
  if (palette == nullptr || colours == 0 || FreeImage_GetColorsUsed(page) != colours) return false;
  for (uint32_t i = 0; i < colours; ++i) {
    // Keeps the high byte without rounding: 0x80FF becomes 0x80.
    palette[i].rgbRed = static_cast<BYTE>(red[i] >> 8);
    palette[i].rgbGreen = static_cast<BYTE>(green[i] >> 8);
    palette[i].rgbBlue = static_cast<BYTE>(blue[i] >> 8);
  }
  return true;
}

// The CMYK flags make FreeImage hand over the inks themselves instead of its own RGB, which the
// kCmyk rule depends on.
int GreyLoadOptions(FREE_IMAGE_FORMAT format) {
  if (format == FIF_JPEG) return JPEG_ACCURATE | JPEG_CMYK;
  return format == FIF_TIFF ? TIFF_CMYK : 0;
}

// The palette is not looked at, so an 8-bit colour palette page passes as well; HasGreyRampPalette
// tells whether its indices are grey values.
bool PlainFormTakes(uint32_t image_type, uint32_t bits_per_pixel) {
  return image_type == FIT_BITMAP && bits_per_pixel == 8;
}

// Needs only three numbers, no bitmap, so it can be answered from a PageHeader. Sharing SourceOf
// keeps it in step with ConvertToGreyBitmap.
bool GreyTurnsIntoGrey(uint32_t image_type, uint32_t bits_per_pixel, uint32_t color_type) {
  return SourceOf(image_type, bits_per_pixel, color_type) != Source::kUnsupported;
}

// True only when index and grey value are the same number, which lets SendLoadedPage skip the
// conversion under --grey. A reversed ramp, with white at index 0, fails at the first entry.
bool HasGreyRampPalette(FIBITMAP* page) {
  if (!PlainFormTakes(FreeImage_GetImageType(page), FreeImage_GetBPP(page))) return false;
  const RGBQUAD* palette = FreeImage_GetPalette(page);
  if (palette == nullptr || FreeImage_GetColorsUsed(page) != 256) return false;
  for (unsigned i = 0; i < 256; ++i) {
    if (palette[i].rgbRed != i || palette[i].rgbGreen != i || palette[i].rgbBlue != i) return false;
  }
  return true;
}

const char* DescribePictureKind(uint32_t image_type, uint32_t bits_per_pixel, uint32_t color_type) {
  switch (image_type) {
    case FIT_BITMAP:
      switch (bits_per_pixel) {
        case 1:
          return "1-bit";
        case 4:
          return "4-bit palette";
        case 8:
          // Any 8-bit page that is not FIC_MINISBLACK, a reversed grey ramp included, is called a
          // palette.
          return color_type == FIC_MINISBLACK ? "8-bit grey" : "8-bit palette";
        case 16:
          return "16-bit RGB";
        case 24:
          return "24-bit RGB";
        case 32:
          return color_type == FIC_CMYK ? "32-bit CMYK" : "32-bit RGBA";
        default:
          return "bitmap of an unusual depth";
      }
    case FIT_UINT16:
      return "16-bit grey";
    case FIT_INT16:
      return "signed 16-bit";
    case FIT_UINT32:
      return "32-bit integer";
    case FIT_INT32:
      return "signed 32-bit integer";
    case FIT_FLOAT:
    case FIT_DOUBLE:
      return "floating point";
    case FIT_COMPLEX:
      return "complex";
    case FIT_RGB16:
      return "48-bit RGB";
    case FIT_RGBA16:
      // A name does not imply a conversion: SourceOf refuses 64-bit CMYK.
      return color_type == FIC_CMYK ? "64-bit CMYK" : "64-bit RGBA";
    case FIT_RGBF:
      return "floating point RGB";
    case FIT_RGBAF:
      return "floating point RGBA";
    default:
      return "unknown pixel type";
  }
}
