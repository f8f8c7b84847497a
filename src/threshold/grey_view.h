// A picture of 8-bit grey pixels as the library reads it: scanlines in
// memory, walked at a stride, owned by the caller.
#ifndef DORVIK_THRESHOLD_GREY_VIEW_H_
#define DORVIK_THRESHOLD_GREY_VIEW_H_

#include <cstddef>
#include <cstdint>

// Pixel (x, y) is first_scanline[y * stride + x]. The stride may be negative
// (a buffer walked from its last scanline to its first); its magnitude is at
// least the width unless the picture has at most one scanline.
struct GreyView {
  const uint8_t* first_scanline;
  ptrdiff_t stride;
  uint32_t width;
  uint32_t height;
};

#endif  // DORVIK_THRESHOLD_GREY_VIEW_H_
