// The grey rule: colour, palette, alpha and 16-bit pixels turned into the
// 8-bit grey that the bilevel decision reads, one scanline at a time.
#ifndef DORVIK_THRESHOLD_GREY_CONVERSION_H_
#define DORVIK_THRESHOLD_GREY_CONVERSION_H_

#include <cstdint>

// How the pixels of a scanline lie in memory for ConvertScanlineToGrey.
// Channels are named in memory order; the 16-bit layouts hold uint16_t in the
// machine's byte order, 555 and 565 with red in the high bits.
enum class PixelLayout {
  kGrey8,
  kGrey16,
  kRgb8,
  kBgr8,
  kRgba8,
  kBgra8,
  kRgb16,
  kRgba16,
  kRgb555,
  kRgb565
};

// True when some of the width pixels has an alpha other than 0, a 16-bit
// alpha counted once scaled to 8 bits; always false for a layout without one.
// A picture whose every alpha is 0 (a 32-bit BMP whose fourth byte is unused)
// is converted with alpha ignored.
bool ScanlineHasAlpha(const void* scanline, uint32_t width, PixelLayout layout);

// Writes the 8-bit grey value of each of width pixels to grey. Each 16-bit
// value v is first scaled to (255 v + 32767) / 65535, each 5- or 6-bit
// channel c to 255 c / (2^n - 1); with apply_alpha, each channel is then
// composited over white, (c a + 255 (255 - a) + 127) / 255; and red, green
// and blue give (19595 R + 38470 G + 7471 B + 32768) >> 16, which leaves
// equal channels, and so 8-bit grey, unchanged.
void ConvertScanlineToGrey(const void* scanline, uint32_t width, PixelLayout layout,
                           bool apply_alpha, uint8_t* grey);

#endif  // DORVIK_THRESHOLD_GREY_CONVERSION_H_
