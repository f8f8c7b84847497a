// OrientAsExifSays: reads the orientation tag and copies every pixel to its
// place in the picture as it is to be shown.
#include "cli/worker/exif_orientation.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Where pixel (column, row) of the turned picture comes from, rows counted
// from the top in both: source column = x0 + column * xc + row * xr, source
// row = y0 + column * yc + row * yr.
struct SourceMap {
  int64_t x0, xc, xr;
  int64_t y0, yc, yr;
};

SourceMap MapFor(unsigned orientation, int64_t width, int64_t height) {
  int64_t right = width - 1, bottom = height - 1;
  switch (orientation) {
    case 2:  // mirrored left to right
      return {right, -1, 0, 0, 0, 1};
    case 3:  // upside down
      return {right, -1, 0, bottom, 0, -1};
    case 4:  // mirrored top to bottom
      return {0, 1, 0, bottom, 0, -1};
    case 5:  // transposed: the source's rows are the columns
      return {0, 0, 1, 0, 1, 0};
    case 6:  // to be turned a quarter clockwise
      return {0, 0, 1, bottom, -1, 0};
    case 7:  // transposed the other way, about the anti-diagonal
      return {right, 0, -1, bottom, -1, 0};
    case 8:  // to be turned a quarter anticlockwise
      return {right, 0, -1, 0, 1, 0};
    default:
      return {0, 1, 0, 0, 0, 1};
  }
}

// kPixelBytes 0: any other size, read from the bitmap.
template <size_t kPixelBytes>
void CopyTurned(FIBITMAP* page, const SourceMap& map, FIBITMAP* turned) {
  size_t pixel_bytes = kPixelBytes != 0 ? kPixelBytes : FreeImage_GetBPP(page) / 8;
  auto height = static_cast<int64_t>(FreeImage_GetHeight(page));
  auto turned_width = static_cast<int64_t>(FreeImage_GetWidth(turned));
  auto turned_height = static_cast<int64_t>(FreeImage_GetHeight(turned));
  const BYTE* source_bits = FreeImage_GetBits(page);
  size_t source_pitch = FreeImage_GetPitch(page);
  for (int64_t row = 0; row < turned_height; ++row) {
    // FreeImage keeps the bottom row first.
    BYTE* target = FreeImage_GetScanLine(turned, static_cast<int>(turned_height - 1 - row));
    for (int64_t column = 0; column < turned_width; ++column) {
      auto source_column = static_cast<size_t>(map.x0 + column * map.xc + row * map.xr);
      auto source_scanline =
          static_cast<size_t>(height - 1 - (map.y0 + column * map.yc + row * map.yr));
      std::memcpy(target + static_cast<size_t>(column) * pixel_bytes,
                  source_bits + source_scanline * source_pitch + source_column * pixel_bytes,
                  kPixelBytes != 0 ? kPixelBytes : pixel_bytes);
    }
  }
}

}  // namespace

unsigned ExifOrientation(FIBITMAP* page) {
  FITAG* tag = nullptr;
  if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, page, "Orientation", &tag) || tag == nullptr) {
    return 1;
  }
  if (FreeImage_GetTagCount(tag) < 1 || FreeImage_GetTagValue(tag) == nullptr) return 1;
  // The standard makes it a SHORT; some writers store a LONG.
  uint32_t value = 0;
  if (FreeImage_GetTagType(tag) == FIDT_SHORT) {
    uint16_t short_value;
    std::memcpy(&short_value, FreeImage_GetTagValue(tag), sizeof short_value);
    value = short_value;
  } else if (FreeImage_GetTagType(tag) == FIDT_LONG) {
    std::memcpy(&value, FreeImage_GetTagValue(tag), sizeof value);
  }
  return value >= 1 && value <= 8 ? value : 1;
}

FIBITMAP* OrientAsExifSays(FREE_IMAGE_FORMAT format, FIBITMAP* page) {
  if (format != FIF_JPEG) return page;
  unsigned orientation = ExifOrientation(page);
  unsigned bits = FreeImage_GetBPP(page);
  if (orientation == 1 || bits % 8 != 0) return page;

  auto width = static_cast<int64_t>(FreeImage_GetWidth(page));
  auto height = static_cast<int64_t>(FreeImage_GetHeight(page));
  bool quarter = orientation >= 5;
  int64_t turned_width = quarter ? height : width, turned_height = quarter ? width : height;
  FIBITMAP* turned = FreeImage_AllocateT(
      FreeImage_GetImageType(page), static_cast<int>(turned_width), static_cast<int>(turned_height),
      static_cast<int>(bits), FreeImage_GetRedMask(page), FreeImage_GetGreenMask(page),
      FreeImage_GetBlueMask(page));
  if (turned == nullptr) {
    FreeImage_Unload(page);
    return nullptr;
  }
  if (FreeImage_GetPalette(page) != nullptr && FreeImage_GetPalette(turned) != nullptr) {
    std::memcpy(FreeImage_GetPalette(turned), FreeImage_GetPalette(page),
                FreeImage_GetColorsUsed(page) * sizeof(RGBQUAD));
  }
  // FreeImage tells a CMYK page from RGBA by a flag of its colour profile.
  if (FreeImage_GetColorType(page) == FIC_CMYK) {
    FreeImage_GetICCProfile(turned)->flags |= FIICC_COLOR_IS_CMYK;
  }
  unsigned dots_x = FreeImage_GetDotsPerMeterX(page), dots_y = FreeImage_GetDotsPerMeterY(page);
  FreeImage_SetDotsPerMeterX(turned, quarter ? dots_y : dots_x);
  FreeImage_SetDotsPerMeterY(turned, quarter ? dots_x : dots_y);

  SourceMap map = MapFor(orientation, width, height);
  switch (bits / 8) {
    case 1:
      CopyTurned<1>(page, map, turned);
      break;
    case 3:
      CopyTurned<3>(page, map, turned);
      break;
    case 4:
      CopyTurned<4>(page, map, turned);
      break;
    default:
      CopyTurned<0>(page, map, turned);
      break;
  }
  FreeImage_Unload(page);
  return turned;
}
