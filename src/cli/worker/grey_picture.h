// The kinds of picture: which the plain form takes, the --grey conversion of
// a decoded page into an 8-bit grey bitmap and which kinds it converts, and
// the words for what a page is, for the lines that say why it was refused.
#ifndef DORVIK_CLI_WORKER_GREY_PICTURE_H_
#define DORVIK_CLI_WORKER_GREY_PICTURE_H_

#include <FreeImage.h>

#include <cstdint>

enum class GreyFailure : uint8_t {
  kNone = 0,
  kNoFixedScale = 1,  // signed, floating point, complex or 32-bit integer values
  kOutOfMemory = 2,
};

// A new 8-bit grey bitmap (palette entry i = (i, i, i)) of page's width,
// height and resolution, its value for every pixel by the fixed rule of
// ConvertScanlineToGrey: palettes (1, 4 and 8 bits) give their entries'
// colours, their transparency ignored; 16-bit RGB whatever its masks (555,
// 565, 444, ...: each channel scaled to 255 c / its largest value), 24-bit,
// 32-bit CMYK (each of R, G and B (255 - ink) (255 - K) / 255, rounded, as
// PIL has it), 32-bit RGBA (alpha applied only when some pixel's alpha is not
// 0, a fourth byte of zeros being taken for one that is unused, unless
// alpha_is_alpha), 16-bit grey, 48- and 64-bit RGB(A). An 8-bit page with the
// grey ramp comes out unchanged. Null, with *failure saying why, for a type
// with no fixed scale or when memory runs out. The caller owns the result;
// page must carry pixels and is left as it is.
FIBITMAP* ConvertToGreyBitmap(FIBITMAP* page, bool alpha_is_alpha, GreyFailure* failure);

// Whether page could carry an associated alpha: 32-bit RGBA.
bool MayCarryAssociatedAlpha(FIBITMAP* page);

// The colours of a 32-bit RGBA page whose alpha is associated (its colours
// stored multiplied by it) divided by their alpha, as PIL reads them: 255 c /
// a truncated, 0 where a is 0.
void DivideByAlpha(FIBITMAP* page);

// Gives a page with a palette of colours entries the colours of a TIFF
// colour map (16-bit entries) as PIL reads them, each entry's top 8 bits:
// FreeImage divides by 257, one level lower in about half the entries. False,
// the page left as it is, where its palette has another size.
bool TakeTiffColourMap(FIBITMAP* page, uint32_t colours, const uint16_t* red, const uint16_t* green,
                       const uint16_t* blue);

// The flags for loading a picture in format to be turned grey: JPEG_ACCURATE
// for a JPEG, colour or grey, whose pixels then are what PIL and libjpeg's
// own defaults decode (FreeImage's default, the fast inverse DCT, moves some
// of them by a level or more, and is what the plain form decodes with), and
// JPEG_CMYK; TIFF_CMYK for a TIFF: so that a CMYK page keeps its inks for the
// rule above (FreeImage's own conversion to RGB truncates where PIL rounds;
// FreeImage and PIL alike take a CMYK JPEG's inks as stored inverted, as
// Adobe's are); 0 for anything else.
int GreyLoadOptions(FREE_IMAGE_FORMAT format);

// The kinds of page, as FreeImage_GetImageType, FreeImage_GetBPP and
// FreeImage_GetColorType report them. The plain form takes an 8-bit
// FIT_BITMAP, grey or with a palette (whose indices it thresholds), and
// nothing else.
bool PlainFormTakes(uint32_t image_type, uint32_t bits_per_pixel);

// Whether ConvertToGreyBitmap turns a page of this kind into grey: by the
// same rule it follows, for the lines that tell a refused page's way out.
bool GreyTurnsIntoGrey(uint32_t image_type, uint32_t bits_per_pixel, uint32_t color_type);

// True for an 8-bit FIT_BITMAP whose palette has entry i = (i, i, i): its
// indices are its grey values.
bool HasGreyRampPalette(FIBITMAP* page);

// What a page is, as FreeImage_GetImageType, FreeImage_GetBPP and
// FreeImage_GetColorType report it: "24-bit RGB", "8-bit palette",
// "16-bit grey", "floating point", ... Never null.
const char* DescribePictureKind(uint32_t image_type, uint32_t bits_per_pixel, uint32_t color_type);

#endif  // DORVIK_CLI_WORKER_GREY_PICTURE_H_
