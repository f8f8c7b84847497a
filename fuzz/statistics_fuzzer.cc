// Differential fuzzing of the window statistics and the decision: a small
// bitmap, a window size, a sensitivity, two bounds and a schedule come from
// the fuzz bytes; the kernel's sums, both statistics maps and every output bit
// must equal the direct reference. Any difference aborts.
#include <FreeImage.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/reference.h"
#include "threshold/binarize_bands.h"
#include "threshold/binarize_pixels.h"
#include "threshold/threshold.h"
#include "threshold/window_placement.h"
#include "threshold/window_sums.h"

namespace {

// Hands out the fuzz bytes in order, zeros once they run out.
struct ByteReader {
  const uint8_t* data;
  size_t size;
  uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  template <typename T>
  T Take() {
    uint8_t bytes[sizeof(T)];
    for (uint8_t& b : bytes) b = Byte();
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
};

int32_t TakeRegionSize(ByteReader& reader) {
  uint8_t kind = reader.Byte();
  switch (kind % 8) {
    case 0:
      return -static_cast<int32_t>(reader.Byte()) - 1;  // negative
    case 1:
      return 0;
    case 2:
    case 3:
    case 4:
      return 1 + reader.Byte() % 12;  // small
    case 5:
      return 1 + reader.Byte() % 300;  // up to larger than the image
    case 6: {
      const int32_t edges[] = {255, 256, 257, 1 << 23, 16843009, 16843010, INT32_MAX};
      return edges[reader.Byte() % 7];
    }
    default:
      return reader.Take<int32_t>();  // anything
  }
}

int32_t TakeBound(ByteReader& reader) {
  uint8_t kind = reader.Byte();
  if (kind % 4 == 0) return reader.Take<int32_t>();
  return static_cast<int32_t>(reader.Byte()) - (kind % 4 == 1 ? 0 : 8) + (kind % 4 == 3 ? 8 : 0);
}

double TakeSensitivity(ByteReader& reader) {
  uint8_t kind = reader.Byte();
  if (kind % 4 == 0) return reader.Take<double>();  // any bits: NaN, infinities, subnormals
  if (kind % 4 == 3) {
    // The edges of the range where the kernel's cheap test is used, and a few
    // ulps either side of halves, where sums land next to whole numbers.
    const double edges[] = {0x1p-16, 0x1p8, 0x1.fffffffffffffp-17, 0x1.0000000000001p8, 0x1p-50};
    uint8_t pick = reader.Byte();
    double value = pick % 2 == 0 ? edges[(pick / 2) % 5]
                                 : (static_cast<int>(pick % 16) - 8) / 2.0 *
                                       (1.0 + (static_cast<int>(reader.Byte() % 5) - 2) * 0x1p-53);
    return kind % 8 == 3 ? value : -value;
  }
  return (static_cast<int>(reader.Byte()) - 128) / 64.0;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

// The scanlines a kernel handed over, and how often each came; the fuzzer
// runs the schedule on several threads, but every scanline is its own.
struct ReceivedBits {
  size_t bytes_per_scanline;
  std::vector<uint8_t> bits;
  std::vector<int> calls;
};

void Receive(void* context, uint32_t y, const uint8_t* bits) {
  auto& received = *static_cast<ReceivedBits*>(context);
  ++received.calls[y];
  std::memcpy(received.bits.data() + y * received.bytes_per_scanline, bits,
              received.bytes_per_scanline);
}

bool Same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader reader = {data, size};
  int32_t region_size = TakeRegionSize(reader);
  // The reference's cost grows with the window and the image; keep the images
  // of larger windows small so that every run stays fast.
  uint32_t limit = (region_size > 12) ? 24 : 64;
  uint32_t width = 1 + reader.Byte() % limit;
  uint32_t height = 1 + reader.Byte() % limit;
  uint32_t padding = reader.Byte() % 9;
  double sensitivity = TakeSensitivity(reader);
  int32_t lower_bound = TakeBound(reader);
  int32_t upper_bound = TakeBound(reader);
  unsigned threads = 1 + reader.Byte() % 4;
  uint32_t band_height = reader.Byte() % 8;
  bool walk_up = reader.Byte() % 2 == 1;
  bool centred = reader.Byte() % 2 == 1;
  WindowPlacement placement = centred ? WindowPlacement::kCentred : WindowPlacement::kOneBefore;

  // The kernel over a pitch of any padding.
  uint32_t pitch = width + padding;
  std::vector<uint8_t> bits(size_t{pitch} * height);
  for (uint8_t& b : bits) b = reader.Byte();
  if (region_size >= 1) {
    GreyView image = {bits.data(), pitch, width, height};
    bool visited =
        VisitWindowSums(image, region_size, centred ? (int64_t{region_size} - 1) / 2 : 1, 0, height,
                        [&](uint32_t y, const auto* value_sums, const auto* square_sums) {
                          for (uint32_t x = 0; x < width; ++x) {
                            Check(ReferenceSum{value_sums[x]} ==
                                  ReferenceWindowSum(bits.data(), width, height, pitch, region_size,
                                                     x, y, 1, centred));
                            Check(ReferenceSum{square_sums[x]} ==
                                  ReferenceWindowSum(bits.data(), width, height, pitch, region_size,
                                                     x, y, 2, centred));
                          }
                        });
    Check(visited);
  }

  // The whole-image functions and the decision on a FreeImage bitmap.
  FIBITMAP* source = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8);
  Check(source != nullptr);
  uint32_t bitmap_pitch = FreeImage_GetPitch(source);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < bitmap_pitch; ++x) {
      FreeImage_GetBits(source)[size_t{y} * bitmap_pitch + x] =
          x < width ? bits[size_t{y} * pitch + x] : bits[(size_t{y} * pitch + x) % bits.size()];
    }
  }
  std::vector<double> mean_map(size_t{width} * height), variance_map(size_t{width} * height);
  ComputeLocalMean(source, region_size, mean_map.data(), placement);
  ComputeLocalVariance(source, region_size, mean_map.data(), variance_map.data(), placement);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      Check(
          Same(mean_map[size_t{y} * width + x], ReferenceMean(source, region_size, x, y, centred)));
      Check(Same(variance_map[size_t{y} * width + x],
                 ReferenceVariance(source, region_size, x, y, centred)));
    }
  }
  std::vector<bool> white =
      ReferenceBinarize(source, region_size, sensitivity, lower_bound, upper_bound, centred);
  FIBITMAP* output =
      BinarizeLocal(source, region_size, sensitivity, lower_bound, upper_bound, placement);
  Check(output != nullptr);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      Check(OutputBitIsWhite(output, x, y) == white[size_t{y} * width + x]);
    }
  }
  // Every kernel path, on the same picture stored top down or bottom up (and
  // then walked from the end of the buffer with a negative stride).
  std::vector<uint8_t> stored = bits;
  if (walk_up) {
    for (uint32_t y = 0; y < height; ++y) {
      std::memcpy(stored.data() + size_t{height - 1 - y} * pitch, bits.data() + size_t{y} * pitch,
                  pitch);
    }
  }
  const uint8_t* first = walk_up ? stored.data() + size_t{pitch} * (height - 1) : stored.data();
  ptrdiff_t stride = walk_up ? -static_cast<ptrdiff_t>(pitch) : static_cast<ptrdiff_t>(pitch);
  for (KernelPath path : {KernelPath::kBest, KernelPath::kBaseline}) {
    ReceivedBits received = {(size_t{width} + 7) / 8, {}, {}};
    received.bits.assign(received.bytes_per_scanline * height, 0);
    received.calls.assign(height, 0);
    Check(BinarizePixelsInBands({first, stride, width, height},
                                {{region_size, sensitivity, lower_bound, upper_bound}, placement},
                                threads, band_height, path, Receive, &received));
    for (uint32_t y = 0; y < height; ++y) {
      Check(received.calls[y] == 1);
      for (uint32_t x = 0; x < received.bytes_per_scanline * 8; ++x) {
        bool is_white = (received.bits[y * received.bytes_per_scanline + x / 8] >> (7 - x % 8)) & 1;
        Check(is_white == (x < width && white[size_t{y} * width + x]));
      }
    }
  }
  FreeImage_Unload(output);
  FreeImage_Unload(source);
  return 0;
}
