// ConvertScanlineToGrey and ScanlineHasAlpha: the fixed rule that turns
// colour, palette, alpha and 16-bit pixels into 8-bit grey.
#include "threshold/grey_conversion.h"

#include <cstring>

namespace {

// Where a layout with separate channels keeps each; alpha -1 for none.
struct Channels {
  // Distance in bytes from one pixel to the next. The offsets below count channels, not bytes, so
  // ReadChannel doubles them for 16-bit layouts.
  int bytes_per_pixel;
  int red, green, blue, alpha;
};

constexpr Channels ChannelsOf(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::kBgr8:
      return {3, 2, 1, 0, -1};
    case PixelLayout::kRgba8:
      return {4, 0, 1, 2, 3};
    case PixelLayout::kBgra8:
      return {4, 2, 1, 0, 3};
    case PixelLayout::kRgb16:
      return {6, 0, 1, 2, -1};
    case PixelLayout::kRgba16:
      return {8, 0, 1, 2, 3};
    default:
      // Serves kRgb8. The grey and packed layouts never come here, as ConvertScanlineToGrey
      // handles them elsewhere, but a new layout with separate channels needs a case of its own or
      // it is read as three bytes in red, green, blue order.
      return {3, 0, 1, 2, -1};
  }
}

// Rounds to the nearest 8-bit value; 65535 / 2 rounds down.
inline uint32_t ScaleSixteenBits(uint32_t value) { return (255 * value + 32767) / 65535; }

// Both arguments must already be in 0 to 255, or 255 - alpha wraps. Alpha 255 returns the channel
// unchanged and alpha 0 returns 255; black at alpha 128 gives (0 + 32385 + 127) / 255 = 127.
inline uint32_t OverWhite(uint32_t channel, uint32_t alpha) {
  return (channel * alpha + 255 * (255 - alpha) + 127) / 255;
}

// The weights add up to 65536, so the result cannot exceed 255 and the cast loses nothing. Pure
// red gives (19595 * 255 + 32768) >> 16 = 76.
inline uint8_t GreyOf(uint32_t red, uint32_t green, uint32_t blue) {
  return static_cast<uint8_t>((19595 * red + 38470 * green + 7471 * blue + 32768) >> 16);
}

// Copies the bytes instead of casting the pointer, so a scanline at an odd address can be read
// too.
inline uint32_t ReadWord(const uint8_t* bytes) {
  uint16_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Channel number index of a pixel, scaled to 8 bits.
template <int kBytesPerChannel>
inline uint32_t ReadChannel(const uint8_t* pixel, int index) {
  if constexpr (kBytesPerChannel == 1) {
    return pixel[index];
  } else {
    return ScaleSixteenBits(ReadWord(pixel + 2 * index));
  }
}

// Each layout gets its own loop, its offsets constants the compiler can fold.
template <PixelLayout kLayout>
void ConvertChannels(const uint8_t* pixels, uint32_t width, bool apply_alpha, uint8_t* grey) {
  constexpr Channels kChannels = ChannelsOf(kLayout);
  // A new 16-bit layout must be added to this test, or its channels are read as single bytes.
  constexpr int kBytesPerChannel =
      kLayout == PixelLayout::kRgb16 || kLayout == PixelLayout::kRgba16 ? 2 : 1;
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* pixel = pixels + size_t{x} * kChannels.bytes_per_pixel;
    uint32_t red = ReadChannel<kBytesPerChannel>(pixel, kChannels.red);
    uint32_t green = ReadChannel<kBytesPerChannel>(pixel, kChannels.green);
    uint32_t blue = ReadChannel<kBytesPerChannel>(pixel, kChannels.blue);
    // Decided at compile time: without an alpha channel the block is dropped, so index -1 is never
    // read and apply_alpha has no effect.
    if constexpr (kChannels.alpha >= 0) {
      if (apply_alpha) {
        uint32_t alpha = ReadChannel<kBytesPerChannel>(pixel, kChannels.alpha);
        red = OverWhite(red, alpha);
        green = OverWhite(green, alpha);
        blue = OverWhite(blue, alpha);
      }
    }
    grey[x] = GreyOf(red, green, blue);
  }
}

// Blue fills the low 5 bits, green the next kGreenBits and red the 5 above; with 5 green bits the
// top bit of the word is ignored.
template <int kGreenBits>
void ConvertPackedWords(const uint8_t* pixels, uint32_t width, uint8_t* grey) {
  constexpr uint32_t kGreenMax = (1u << kGreenBits) - 1;
  for (uint32_t x = 0; x < width; ++x) {
    uint32_t word = ReadWord(pixels + 2 * size_t{x});
    uint32_t red = word >> (5 + kGreenBits) & 31;
    uint32_t green = word >> 5 & kGreenMax;
    uint32_t blue = word & 31;
    // The divisions truncate, yet full scale still reaches 255: a 5-bit 16 gives 4080 / 31 = 131,
    // and 31 gives 255.
    grey[x] = GreyOf(255 * red / 31, 255 * green / kGreenMax, 255 * blue / 31);
  }
}

}  // namespace

// Answers for one scanline only, stopping at the first alpha that counts; false says nothing of
// the picture's other scanlines.
bool ScanlineHasAlpha(const void* scanline, uint32_t width, PixelLayout layout) {
  const auto* pixels = static_cast<const uint8_t*>(scanline);
  if (layout == PixelLayout::kRgba8 || layout == PixelLayout::kBgra8) {
    for (uint32_t x = 0; x < width; ++x) {
      if (pixels[size_t{x} * 4 + 3] != 0) return true;
    }
  } else if (layout == PixelLayout::kRgba16) {
    for (uint32_t x = 0; x < width; ++x) {
      // Scaled just as ConvertChannels scales it, so both agree on what is zero: alpha 128 becomes
      // 65407 / 65535 = 0, while 129 becomes 1.
      if (ScaleSixteenBits(ReadWord(pixels + size_t{x} * 8 + 6)) != 0) return true;
    }
  }
  return false;
}

void ConvertScanlineToGrey(const void* scanline, uint32_t width, PixelLayout layout,
                           bool apply_alpha, uint8_t* grey) {
  const auto* pixels = static_cast<const uint8_t*>(scanline);
  // There is no default, so a layout without a case here would leave grey unwritten.
  switch (layout) {
    case PixelLayout::kGrey8:
      // grey must not overlap the scanline, since memcpy does not allow it.
      std::memcpy(grey, pixels, width);
      return;
    case PixelLayout::kGrey16:
      for (uint32_t x = 0; x < width; ++x) {
        grey[x] = static_cast<uint8_t>(ScaleSixteenBits(ReadWord(pixels + 2 * size_t{x})));
      }
      return;
    case PixelLayout::kRgb555:
      ConvertPackedWords<5>(pixels, width, grey);
      return;
    case PixelLayout::kRgb565:
      ConvertPackedWords<6>(pixels, width, grey);
      return;
    case PixelLayout::kRgb8:
      ConvertChannels<PixelLayout::kRgb8>(pixels, width, apply_alpha, grey);
      return;
    case PixelLayout::kBgr8:
      ConvertChannels<PixelLayout::kBgr8>(pixels, width, apply_alpha, grey);
      return;
    case PixelLayout::kRgba8:
      ConvertChannels<PixelLayout::kRgba8>(pixels, width, apply_alpha, grey);
      return;
    case PixelLayout::kBgra8:
      ConvertChannels<PixelLayout::kBgra8>(pixels, width, apply_alpha, grey);
      return;
    case PixelLayout::kRgb16:
      ConvertChannels<PixelLayout::kRgb16>(pixels, width, apply_alpha, grey);
      return;
    case PixelLayout::kRgba16:
      ConvertChannels<PixelLayout::kRgba16>(pixels, width, apply_alpha, grey);
      return;
  }
}
