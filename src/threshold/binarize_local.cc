// BinarizeLocal: the 1-bit FreeImage bitmap around BinarizePixels, each
// finished scanline copied into the bitmap's own.
#include <cstring>

#include "threshold/binarize_pixels.h"
#include "threshold/grey_view.h"
#include "threshold/threshold.h"
#include "threshold/threshold_parameters.h"
#include "threshold/window_placement.h"

namespace {

// Wraps BinarizePixels so that its scanlines end up in a new 1-bit FreeImage bitmap. BinarizeLocal
// allocates the bitmap, describes it in an OutputBitmap and passes StoreScanline as the sink.
// Several threads may call the sink at once; they share the OutputBitmap, which no longer changes
// by then, and each writes a different scanline.
struct OutputBitmap {
  uint8_t* bits;
  uint32_t pitch;
  uint32_t width;
};

// Copies one scanline; the bits beyond the width in the last byte keep what
// the allocation gave them.
void StoreScanline(void* context, uint32_t y, const uint8_t* bits) {
  const OutputBitmap& output = *static_cast<const OutputBitmap*>(context);
  uint8_t* scanline = output.bits + size_t{y} * output.pitch;
  size_t whole_bytes = output.width / 8;
  std::memcpy(scanline, bits, whole_bytes);
  uint32_t rest = output.width % 8;
  if (rest == 0) return;
  // The mask of the pixels in the last byte, leftmost in the highest bit: a width of 13 leaves 5,
  // and 0xFF shifted by 3 gives 0xF8.
  unsigned used = (0xFFu << (8 - rest)) & 0xFFu;
  scanline[whole_bytes] = static_cast<uint8_t>((scanline[whole_bytes] & ~used) | bits[whole_bytes]);
}

}  // namespace

// Reads source as one byte per pixel and leaves it to the caller, who also owns the result. Null
// means that memory ran out.
FIBITMAP* BinarizeLocal(FIBITMAP* source, int32_t region_size, double sensitivity,
                        int32_t lower_bound, int32_t upper_bound, WindowPlacement placement) {
  uint32_t width = FreeImage_GetWidth(source);
  uint32_t height = FreeImage_GetHeight(source);
  uint32_t pitch = FreeImage_GetPitch(source);
  FIBITMAP* output = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 1);
  if (output == nullptr) return nullptr;
  RGBQUAD* palette = FreeImage_GetPalette(output);
  // Entry 0 is black and entry 1 white, matching the sink's bits, which are set for white.
  palette[0].rgbBlue = palette[0].rgbGreen = palette[0].rgbRed = 0;
  palette[1].rgbBlue = palette[1].rgbGreen = palette[1].rgbRed = 255;
  OutputBitmap target = {nullptr, FreeImage_GetPitch(output), width};
  const uint8_t* bits = FreeImage_GetBits(source);
  target.bits = FreeImage_GetBits(output);
  GreyView picture = {bits, static_cast<ptrdiff_t>(pitch), width, height};
  BinarizeParameters parameters = {{region_size, sensitivity, lower_bound, upper_bound}, placement};
  if (!BinarizePixels(picture, parameters, 0, KernelPath::kBest, StoreScanline, &target)) {
    FreeImage_Unload(output);
    return nullptr;
  }
  FreeImage_SetDotsPerMeterX(output, FreeImage_GetDotsPerMeterX(source));
  FreeImage_SetDotsPerMeterY(output, FreeImage_GetDotsPerMeterY(source));
  return output;
}
