// ConvertToGreyBitmap against the conversion rule computed here by rounding
// in double precision, on pictures built in memory in FreeImage's own byte
// order, and against PIL and numpy on small files of every kind that
// FreeImage decodes; the grey-ramp test and the names of the kinds.
#include "cli/worker/grey_picture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cli/worker/tiff_page_tags.h"
#include "support/test_bitmaps.h"

namespace {

// At 13 pixels a row ends inside a byte for 1-bit indices and needs padding at 24 bits (39 bytes
// in a pitch of 40), so a converter that ignores the pitch goes wrong from the second scanline.
// The cases below also place edge values in columns 0 to 5 and at scanline 2, so neither size may
// shrink below 6 by 3.
constexpr uint32_t kWidth = 13;
constexpr uint32_t kHeight = 3;

// The weights add up to 65536, so equal channels give back their own value and channels within 0
// to 255 keep the result there. Pure red 255 gives 4996725 / 65536 = 76.24, hence 76. Wider
// samples have to be scaled to 8 bits before they get here.
uint8_t RgbRule(double red, double green, double blue) {
  return static_cast<uint8_t>(
      std::floor((19595 * red + 38470 * green + 7471 * blue) / 65536 + 0.5));
}

// 255 v / 65535 and the composite never fall exactly half-way, so rounding
// to nearest is the rule's integer division.
double Scale16(double value) { return std::nearbyint(255 * value / 65535); }

// Both arguments are on the 0 to 255 scale. Alpha 255 returns the channel and alpha 0 returns 255.
// Channel 127 at alpha 1 is (127 + 64770) / 255 = 254.498 and gives 254, whereas 128 would give
// 255.
double OverWhite(double channel, double alpha) {
  return std::nearbyint((channel * alpha + 255 * (255 - alpha)) / 255);
}

// This rounds down, unlike Scale16: 16 of 31 is 131.6 and becomes 131, not 132. The largest field
// value gives exactly 255 for every width.
double ScaleBits(unsigned channel, unsigned bits) {
  return std::floor(255.0 * channel / ((1u << bits) - 1));
}

// A picture together with the grey values it must turn into. The values follow FreeImage's
// scanline order and carry no padding, so the builders push them in the same loops that fill the
// pixels.
struct Built {
  BitmapHandle bitmap;
  std::vector<uint8_t> expected;  // scanline y at y * kWidth
};

using Builder = std::function<Built(std::mt19937&)>;

// The masks matter only to the 16-bit FIT_BITMAP kinds, where they tell which bits of a word
// belong to which channel. The other kinds leave them at 0.
BitmapHandle Allocate(FREE_IMAGE_TYPE type, int bits, unsigned red_mask = 0,
                      unsigned green_mask = 0, unsigned blue_mask = 0) {
  BitmapHandle bitmap(
      FreeImage_AllocateT(type, kWidth, kHeight, bits, red_mask, green_mask, blue_mask));
  // 300 dpi across and 100 dpi down, as dots per metre. The two differ so that a conversion that
  // swaps them or copies one into both is noticed.
  FreeImage_SetDotsPerMeterX(bitmap.get(), 11811);
  FreeImage_SetDotsPerMeterY(bitmap.get(), 3937);
  return bitmap;
}

// alpha_of(x, y, random) gives each pixel's alpha; apply says whether the
// picture as a whole has some alpha that is not 0.
Built ThirtyTwoBits(std::mt19937& random,
                    const std::function<unsigned(uint32_t, uint32_t)>& alpha_of, bool apply) {
  Built built{Allocate(FIT_BITMAP, 32), {}};
  for (uint32_t y = 0; y < kHeight; ++y) {
    BYTE* row = FreeImage_GetScanLine(built.bitmap.get(), static_cast<int>(y));
    for (uint32_t x = 0; x < kWidth; ++x) {
      // The declarators are evaluated from left to right, so the three colours are drawn before
      // alpha_of, which may draw from the same generator. Changing the order changes the pixels of
      // this and the later cases.
      unsigned r = random() % 256, g = random() % 256, b = random() % 256, a = alpha_of(x, y);
      // 127 at alpha 1 composites to 254.996..., just below 255.
      if (a == 1) r = g = b = 127;
      // The FI_RGBA constants are byte offsets in the platform's own order, so the builder does
      // not assume that red comes first.
      row[4 * x + FI_RGBA_RED] = static_cast<BYTE>(r);
      row[4 * x + FI_RGBA_GREEN] = static_cast<BYTE>(g);
      row[4 * x + FI_RGBA_BLUE] = static_cast<BYTE>(b);
      row[4 * x + FI_RGBA_ALPHA] = static_cast<BYTE>(a);
      // When no pixel has any alpha, the expected value is that of the plain colours. Compositing
      // would make such a picture white throughout.
      built.expected.push_back(apply ? RgbRule(OverWhite(r, a), OverWhite(g, a), OverWhite(b, a))
                                     : RgbRule(r, g, b));
    }
  }
  return built;
}

// green_bits is 5 or 6 and decides both the masks and the place of red. Red and blue have five
// bits either way.
Built SixteenBitWords(std::mt19937& random, unsigned green_bits) {
  bool is_565 = green_bits == 6;
  Built built{
      is_565 ? Allocate(FIT_BITMAP, 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK)
             : Allocate(FIT_BITMAP, 16, FI16_555_RED_MASK, FI16_555_GREEN_MASK, FI16_555_BLUE_MASK),
      {}};
  for (uint32_t y = 0; y < kHeight; ++y) {
    auto* row =
        reinterpret_cast<WORD*>(FreeImage_GetScanLine(built.bitmap.get(), static_cast<int>(y)));
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Green runs to 31 or 63, and each field must stay within its width, or it would spill into
      // its neighbour when the word is put together.
      unsigned r = random() % 32, g = random() % (1u << green_bits), b = random() % 32;
      if (x == 0) r = g = b = 0;
      // Column 0 is black and column 1 has every field at its maximum, so both ends of the scale
      // are tested whatever the generator yields.
      if (x == 1) r = 31, g = (1u << green_bits) - 1, b = 31;
      // Blue takes the low five bits, green starts at bit 5 and red right above green, at bit 10
      // for 555 and bit 11 for 565. White is therefore 0x7FFF or 0xFFFF.
      row[x] = static_cast<WORD>(r << (5 + green_bits) | g << 5 | b);
      built.expected.push_back(RgbRule(ScaleBits(r, 5), ScaleBits(g, green_bits), ScaleBits(b, 5)));
    }
  }
  return built;
}

// 16-bit words with four bits for each channel, the top four unused.
Built SixteenBits444(std::mt19937& random) {
  // These masks fit neither 555 nor 565, so the right result depends on reading the masks of the
  // bitmap and not on its depth alone.
  Built built{Allocate(FIT_BITMAP, 16, 0x0F00, 0x00F0, 0x000F), {}};
  for (uint32_t y = 0; y < kHeight; ++y) {
    auto* row =
        reinterpret_cast<WORD*>(FreeImage_GetScanLine(built.bitmap.get(), static_cast<int>(y)));
    for (uint32_t x = 0; x < kWidth; ++x) {
      // The top four bits get random values that play no part in the expected grey, so a converter
      // that lets them leak into red fails.
      unsigned r = random() % 16, g = random() % 16, b = random() % 16, unused = random() % 16;
      if (x == 0) r = g = b = 0;
      if (x == 1) r = g = b = 15;
      row[x] = static_cast<WORD>(unused << 12 | r << 8 | g << 4 | b);
      // 255 / 15 is exactly 17, so four-bit channels scale without rounding: 7 becomes 119 and 15
      // becomes 255.
      built.expected.push_back(RgbRule(ScaleBits(r, 4), ScaleBits(g, 4), ScaleBits(b, 4)));
    }
  }
  return built;
}

Built SixtyFourBits(std::mt19937& random, unsigned alpha_limit, bool apply) {
  Built built{Allocate(FIT_RGBA16, 64), {}};
  for (uint32_t y = 0; y < kHeight; ++y) {
    auto* row =
        reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(built.bitmap.get(), static_cast<int>(y)));
    for (uint32_t x = 0; x < kWidth; ++x) {
      unsigned r = random() % 65536, g = random() % 65536, b = random() % 65536;
      unsigned a = random() % alpha_limit;
      row[x] = {static_cast<WORD>(r), static_cast<WORD>(g), static_cast<WORD>(b),
                static_cast<WORD>(a)};
      // All four samples are rounded to 8 bits first and composited afterwards. Compositing at 16
      // bits and scaling at the end could round differently, so the order is part of the rule.
      double r8 = Scale16(r), g8 = Scale16(g), b8 = Scale16(b), a8 = Scale16(a);
      built.expected.push_back(
          apply ? RgbRule(OverWhite(r8, a8), OverWhite(g8, a8), OverWhite(b8, a8))
                : RgbRule(r8, g8, b8));
    }
  }
  return built;
}

// Indices of bits each, random palette colours.
Built Palette(std::mt19937& random, unsigned bits) {
  // bits must divide 8, because the packing below places each index within a single byte. It is
  // called with 1, 4 and 8.
  Built built{Allocate(FIT_BITMAP, static_cast<int>(bits)), {}};
  RGBQUAD* palette = FreeImage_GetPalette(built.bitmap.get());
  unsigned colours = 1u << bits;
  for (unsigned i = 0; i < colours; ++i) {
    palette[i].rgbRed = static_cast<BYTE>(random());
    palette[i].rgbGreen = static_cast<BYTE>(random());
    palette[i].rgbBlue = static_cast<BYTE>(random());
    // The fourth byte of a palette entry is filled with noise and left out of the expected value,
    // so the conversion must not treat it as alpha.
    palette[i].rgbReserved = static_cast<BYTE>(random());
  }
  for (uint32_t y = 0; y < kHeight; ++y) {
    BYTE* row = FreeImage_GetScanLine(built.bitmap.get(), static_cast<int>(y));
    for (uint32_t x = 0; x < kWidth; ++x) {
      unsigned index = random() % colours;
      unsigned bit = x * bits;  // from the most significant bit of the scanline
      // The index is shifted to its place counted from the top of the byte. With 4 bits, x = 2
      // starts at bit 8 and is shifted by 4 into the high half of byte 1, and x = 3 starts at bit
      // 12 and is shifted by 0 into the low half. The OR keeps the neighbours already written and
      // relies on FreeImage handing out zeroed pixels.
      row[bit / 8] = static_cast<BYTE>(row[bit / 8] | index << (8 - bits - bit % 8));
      built.expected.push_back(
          RgbRule(palette[index].rgbRed, palette[index].rgbGreen, palette[index].rgbBlue));
    }
  }
  return built;
}

// The name goes into the failure messages, and build makes the picture afresh from the generator
// that the test passes in.
struct MemoryCase {
  const char* name;
  Builder build;
};

// The cases draw in turn from one generator, so adding, removing or moving one changes the random
// pixels of those after it.
const MemoryCase kMemoryCases[] = {
    {"1-bit palette", [](std::mt19937& r) { return Palette(r, 1); }},
    {"4-bit palette", [](std::mt19937& r) { return Palette(r, 4); }},
    {"8-bit palette", [](std::mt19937& r) { return Palette(r, 8); }},
    {"24-bit RGB",
     [](std::mt19937& random) {
       Built built{Allocate(FIT_BITMAP, 24), {}};
       for (uint32_t y = 0; y < kHeight; ++y) {
         BYTE* row = FreeImage_GetScanLine(built.bitmap.get(), static_cast<int>(y));
         for (uint32_t x = 0; x < kWidth; ++x) {
           unsigned r = random() % 256, g = random() % 256, b = random() % 256;
           row[3 * x + FI_RGBA_RED] = static_cast<BYTE>(r);
           row[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(g);
           row[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>(b);
           built.expected.push_back(RgbRule(r, g, b));
         }
       }
       return built;
     }},
    {"32-bit, alpha varies",
     [](std::mt19937& random) {
       return ThirtyTwoBits(
           random,
           [&random](uint32_t x, uint32_t) {
             // The first three columns of each scanline are fully transparent, opaque and nearly
             // transparent. Alpha 1 also makes ThirtyTwoBits set the colour to 127, just below the
             // half-way point.
             static const unsigned kEdges[] = {0, 255, 1};
             return x < 3 ? kEdges[x] : static_cast<unsigned>(random() % 256);
           },
           true);
     }},
    {"32-bit, every alpha 0",
     [](std::mt19937& random) {
       return ThirtyTwoBits(
           random, [](uint32_t, uint32_t) { return 0u; }, false);
     }},
    {"32-bit, one alpha 1 among zeros",
     [](std::mt19937& random) {
       // The single alpha sits in the last scanline, so whether alpha counts is known only after
       // looking through the whole picture. Then the transparent pixels become 255 and this one
       // 254.
       return ThirtyTwoBits(
           random, [](uint32_t x, uint32_t y) { return x == 5 && y == 2 ? 1u : 0u; }, true);
     }},
    {"16-bit 555", [](std::mt19937& r) { return SixteenBitWords(r, 5); }},
    {"16-bit 565", [](std::mt19937& r) { return SixteenBitWords(r, 6); }},
    {"16-bit 444", SixteenBits444},
    {"16-bit grey",
     [](std::mt19937& random) {
       Built built{Allocate(FIT_UINT16, 16), {}};
       for (uint32_t y = 0; y < kHeight; ++y) {
         auto* row = reinterpret_cast<WORD*>(
             FreeImage_GetScanLine(built.bitmap.get(), static_cast<int>(y)));
         for (uint32_t x = 0; x < kWidth; ++x) {
           // 128 is the largest value that becomes 0, 32767 rounds down, 32768 up.
           static const unsigned kEdges[] = {0, 128, 129, 32767, 32768, 65535};
           // The edge values lie on both sides of a rounding step: 128 gives 0.498 and 129 gives
           // 0.502, 32767 gives 127.498 and 32768 gives 127.502.
           unsigned v = x < 6 ? kEdges[x] : random() % 65536;
           row[x] = static_cast<WORD>(v);
           // One channel is only scaled. The weights would not change it, as they add up to one.
           built.expected.push_back(static_cast<uint8_t>(Scale16(v)));
         }
       }
       return built;
     }},
    {"48-bit RGB",
     [](std::mt19937& random) {
       Built built{Allocate(FIT_RGB16, 48), {}};
       for (uint32_t y = 0; y < kHeight; ++y) {
         auto* row = reinterpret_cast<FIRGB16*>(
             FreeImage_GetScanLine(built.bitmap.get(), static_cast<int>(y)));
         for (uint32_t x = 0; x < kWidth; ++x) {
           unsigned r = random() % 65536, g = random() % 65536, b = random() % 65536;
           row[x] = {static_cast<WORD>(r), static_cast<WORD>(g), static_cast<WORD>(b)};
           // Each channel is rounded to 8 bits before it is weighted, as in the 64-bit case, and
           // not the weighted sum of the 16-bit samples.
           built.expected.push_back(RgbRule(Scale16(r), Scale16(g), Scale16(b)));
         }
       }
       return built;
     }},
    {"64-bit RGBA, alpha varies", [](std::mt19937& r) { return SixtyFourBits(r, 65536, true); }},
    // Alphas up to 128 all scale to 0: the picture has none.
    {"64-bit RGBA, alpha below 129", [](std::mt19937& r) { return SixtyFourBits(r, 129, false); }},
};

TEST(ConvertToGreyBitmap, EveryKindBuiltInMemoryFollowsTheRule) {
  // The seed is fixed and the standard defines the sequence of mt19937, so a failing pixel turns
  // up again at the same place in the next run.
  std::mt19937 random(16);
  for (const MemoryCase& c : kMemoryCases) {
    Built built = c.build(random);
    // It starts as a failure, so the check for kNone passes only if a successful conversion writes
    // the value itself.
    GreyFailure failure = GreyFailure::kOutOfMemory;
    BitmapHandle grey(ConvertToGreyBitmap(built.bitmap.get(), false, &failure));
    ASSERT_TRUE(grey) << c.name;
    EXPECT_EQ(failure, GreyFailure::kNone) << c.name;
    // What the command's lines say of the kind agrees.
    FIBITMAP* page = built.bitmap.get();
    EXPECT_TRUE(GreyTurnsIntoGrey(FreeImage_GetImageType(page), FreeImage_GetBPP(page),
                                  FreeImage_GetColorType(page)))
        << c.name;
    // The type, depth and size stop the test when wrong, because the loops below read 256 palette
    // entries and one byte per pixel on the strength of them.
    ASSERT_EQ(FreeImage_GetImageType(grey.get()), FIT_BITMAP) << c.name;
    ASSERT_EQ(FreeImage_GetBPP(grey.get()), 8u) << c.name;
    ASSERT_EQ(FreeImage_GetWidth(grey.get()), kWidth) << c.name;
    ASSERT_EQ(FreeImage_GetHeight(grey.get()), kHeight) << c.name;
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(grey.get()), 11811u) << c.name;
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(grey.get()), 3937u) << c.name;
    const RGBQUAD* palette = FreeImage_GetPalette(grey.get());
    // With entry i equal to grey i, an index is itself the grey value, which is why the pixels can
    // be compared without looking them up.
    for (unsigned i = 0; i < 256; ++i) {
      ASSERT_TRUE(palette[i].rgbRed == i && palette[i].rgbGreen == i && palette[i].rgbBlue == i)
          << c.name << " palette entry " << i;
    }
    for (uint32_t y = 0; y < kHeight; ++y) {
      const BYTE* row = FreeImage_GetScanLine(grey.get(), static_cast<int>(y));
      for (uint32_t x = 0; x < kWidth; ++x) {
        ASSERT_EQ(row[x], built.expected[y * kWidth + x]) << c.name << " at " << x << "," << y;
      }
    }
  }
}

TEST(ConvertToGreyBitmap, GreyRampPictureComesOutUnchanged) {
  BitmapHandle page = RandomGreyBitmap(kWidth, kHeight, 5);
  // If the helper's picture had another palette, the comparison below would no longer be about a
  // ramp, so this is checked first.
  ASSERT_TRUE(HasGreyRampPalette(page.get()));
  GreyFailure failure;
  BitmapHandle grey(ConvertToGreyBitmap(page.get(), false, &failure));
  ASSERT_TRUE(grey);
  for (uint32_t y = 0; y < kHeight; ++y) {
    // Only the 13 pixel bytes are compared. The scanline is padded to 16, and the padding is not
    // part of the picture.
    EXPECT_EQ(0, memcmp(FreeImage_GetScanLine(grey.get(), static_cast<int>(y)),
                        FreeImage_GetScanLine(page.get(), static_cast<int>(y)), kWidth));
  }
}

TEST(ConvertToGreyBitmap, TypesWithoutAFixedScaleAreRefused) {
  struct Refused {
    FREE_IMAGE_TYPE type;
    int bits;
    unsigned red_mask, green_mask, blue_mask;
  };
  // These are signed, 32-bit integer, floating-point and complex samples. None of them uses masks,
  // so those stay 0.
  const Refused kRefused[] = {
      {FIT_INT16, 16, 0, 0, 0}, {FIT_UINT32, 32, 0, 0, 0}, {FIT_INT32, 32, 0, 0, 0},
      {FIT_FLOAT, 32, 0, 0, 0}, {FIT_DOUBLE, 64, 0, 0, 0}, {FIT_COMPLEX, 128, 0, 0, 0},
      {FIT_RGBF, 96, 0, 0, 0},  {FIT_RGBAF, 128, 0, 0, 0},
  };
  for (const Refused& r : kRefused) {
    BitmapHandle page = Allocate(r.type, r.bits, r.red_mask, r.green_mask, r.blue_mask);
    ASSERT_TRUE(page) << r.type;
    // It starts as kNone, so the reason checked below must come from the refusing call.
    GreyFailure failure = GreyFailure::kNone;
    EXPECT_EQ(ConvertToGreyBitmap(page.get(), false, &failure), nullptr) << r.type;
    EXPECT_EQ(failure, GreyFailure::kNoFixedScale) << r.type;
    // The test by kind alone must refuse the same types as the conversion, since it is asked
    // separately from it.
    EXPECT_FALSE(GreyTurnsIntoGrey(FreeImage_GetImageType(page.get()), FreeImage_GetBPP(page.get()),
                                   FreeImage_GetColorType(page.get())))
        << r.type;
  }
}

TEST(HasGreyRampPalette, OnlyAnEightBitIdentityPalette) {
  BitmapHandle ramp = RandomGreyBitmap(4, 2, 1);
  EXPECT_TRUE(HasGreyRampPalette(ramp.get()));
  // Entry 200 becomes (200, 201, 200). One channel of one entry off by one is enough, so all three
  // channels have to be compared.
  FreeImage_GetPalette(ramp.get())[200].rgbGreen = 201;
  EXPECT_FALSE(HasGreyRampPalette(ramp.get()));

  BitmapHandle inverted = RandomGreyBitmap(4, 2, 1);
  RGBQUAD* palette = FreeImage_GetPalette(inverted.get());
  for (int i = 0; i < 256; ++i) {
    // Every entry is still a pure grey, but none equals its index, since i = 255 - i has no whole
    // solution. Being grey is not sufficient.
    palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(255 - i);
  }
  EXPECT_FALSE(HasGreyRampPalette(inverted.get()));

  BitmapHandle bilevel(FreeImage_Allocate(4, 2, 1));
  // Entry 1 gets the colour it would have in a ramp, so that the depth is what must rule this
  // palette out.
  FreeImage_GetPalette(bilevel.get())[1] = {1, 1, 1, 0};
  EXPECT_FALSE(HasGreyRampPalette(bilevel.get()));
  // A 24-bit picture has no palette, and neither has the 16-bit grey one after it, so the function
  // has to answer without reading entries.
  BitmapHandle colour(FreeImage_Allocate(4, 2, 24));
  EXPECT_FALSE(HasGreyRampPalette(colour.get()));
  BitmapHandle grey16(FreeImage_AllocateT(FIT_UINT16, 4, 2, 16));
  EXPECT_FALSE(HasGreyRampPalette(grey16.get()));
}

// Each file, read with the flags for --grey, beside its grey values as PIL
// and numpy compute them (tests/data/grey/make_pictures.py), and whether it
// carries its resolution (300 x 150 dpi).
TEST(ConvertToGreyBitmap, FilesFreeImageDecodesMatchPilAndNumpy) {
  // expected is the stem of the .expected.pgm file. It keeps the extension where pictures of
  // different formats share a name, as rgb.png, rgb.jpg and rgb.tga do.
  struct FileCase {
    const char* file;
    const char* expected;
    bool has_resolution;
  };
  const FileCase kFiles[] = {
      {"rgb.png", "rgb", true},
      {"rgba.png", "rgba", true},
      {"palette.png", "palette", true},
      {"palette4.png", "palette4", true},
      {"palette1.png", "palette1", true},
      {"bilevel.png", "bilevel", true},
      {"grey16.png", "grey16", true},
      {"rgb48.png", "rgb48", true},
      {"rgba64.png", "rgba64", true},
      {"rgb555.bmp", "rgb555", true},
      {"rgb565.bmp", "rgb565", true},
      {"unused-alpha.bmp", "unused-alpha", true},
      {"grey.jpg", "grey.jpg", true},
      {"rgb.jpg", "rgb.jpg", true},
      {"palette.tif", "palette.tif", true},
      {"cmyk.tif", "cmyk", true},
      {"cmyk.jpg", "cmyk.jpg", true},
      {"premultiplied.tif", "premultiplied", true},
      {"transparent.tif", "transparent", true},
      {"rgb.tga", "rgb.tga", false},
      {"rgb555.tga", "rgb555.tga", false},
  };
  const std::string folder = std::string(DORVIK_TEST_DATA) + "/grey/";
  std::vector<std::string> found_associated;
  for (const FileCase& f : kFiles) {
    std::string path = folder + f.file;
    // The format found here picks both the decoder and the flags from GreyLoadOptions, and later
    // decides whether the TIFF steps run.
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    BitmapHandle page(FreeImage_Load(format, path.c_str(), GreyLoadOptions(format)));
    ASSERT_TRUE(page) << path;
    std::string expected_path = folder + f.expected + ".expected.pgm";
    // The expected values are loaded through FreeImage too, so both pictures have the same
    // scanline order and can be compared row by row.
    BitmapHandle expected(FreeImage_Load(FIF_PGMRAW, expected_path.c_str(), 0));
    ASSERT_TRUE(expected) << expected_path;
    // The worker's own steps for a TIFF whose alpha may be associated.
    bool associated = false;
    if (format == FIF_TIFF) {
      int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      TiffPageTags tags;
      ASSERT_TRUE(ReadTiffPageTags(descriptor, 0, 0, &tags)) << f.file;
      close(descriptor);
      // The tag alone is not enough: the picture as decoded must also be of a kind that can carry
      // such alpha. The result is needed again for ConvertToGreyBitmap.
      associated = tags.associated_alpha && MayCarryAssociatedAlpha(page.get());
      // This works on the page in place and must run before the conversion, which is told through
      // associated that it was done.
      if (associated) DivideByAlpha(page.get());
      if (tags.colours > 0) {
        EXPECT_TRUE(TakeTiffColourMap(page.get(), tags.colours, tags.red.data(), tags.green.data(),
                                      tags.blue.data()))
            << f.file;
      }
    }
    if (associated) found_associated.push_back(f.file);
    GreyFailure failure;
    BitmapHandle grey(ConvertToGreyBitmap(page.get(), associated, &failure));
    ASSERT_TRUE(grey) << f.file << " decoded as "
                      << DescribePictureKind(FreeImage_GetImageType(page.get()),
                                             FreeImage_GetBPP(page.get()),
                                             FreeImage_GetColorType(page.get()));
    uint32_t width = FreeImage_GetWidth(expected.get()),
             height = FreeImage_GetHeight(expected.get());
    ASSERT_EQ(FreeImage_GetWidth(grey.get()), width) << f.file;
    ASSERT_EQ(FreeImage_GetHeight(grey.get()), height) << f.file;
    // 300 dpi is 11811 dots per metre, and 150 dpi is 5905.5, rounded to 5906.
    if (f.has_resolution) {
      EXPECT_EQ(FreeImage_GetDotsPerMeterX(grey.get()), 11811u) << f.file;
      EXPECT_EQ(FreeImage_GetDotsPerMeterY(grey.get()), 5906u) << f.file;
    }
    for (uint32_t y = 0; y < height; ++y) {
      const BYTE* row = FreeImage_GetScanLine(grey.get(), static_cast<int>(y));
      const BYTE* want = FreeImage_GetScanLine(expected.get(), static_cast<int>(y));
      for (uint32_t x = 0; x < width; ++x) {
        ASSERT_EQ(row[x], want[x]) << f.file << " at " << x << "," << y;
      }
    }
  }
  // The names are in the order of kFiles. This also fails when a file with ordinary alpha, such as
  // rgba.png, is taken for associated, or when a new file of that sort is added without being
  // listed here.
  EXPECT_EQ(found_associated, (std::vector<std::string>{"premultiplied.tif", "transparent.tif"}));
}

// dorvik.to_grey names the kinds without a fixed scale in these words too
// (bindings/python/tests/grey_kinds_test.py and to_grey_test.py).
TEST(DescribePictureKind, NamesTheKindsTheCommandRefuses) {
  struct Kind {
    FREE_IMAGE_TYPE type;
    uint32_t bits;
    FREE_IMAGE_COLOR_TYPE colour;
    const char* name;
  };
  // Depth alone does not settle the name: four of these kinds have 32 bits and differ by type, and
  // the two with 8 bits differ only by colour type.
  const Kind kKinds[] = {
      {FIT_BITMAP, 1, FIC_MINISBLACK, "1-bit"},
      {FIT_BITMAP, 4, FIC_PALETTE, "4-bit palette"},
      {FIT_BITMAP, 8, FIC_PALETTE, "8-bit palette"},
      {FIT_BITMAP, 8, FIC_MINISBLACK, "8-bit grey"},
      {FIT_BITMAP, 16, FIC_RGB, "16-bit RGB"},
      {FIT_BITMAP, 24, FIC_RGB, "24-bit RGB"},
      {FIT_BITMAP, 32, FIC_RGBALPHA, "32-bit RGBA"},
      {FIT_UINT16, 16, FIC_MINISBLACK, "16-bit grey"},
      {FIT_INT16, 16, FIC_MINISBLACK, "signed 16-bit"},
      {FIT_UINT32, 32, FIC_MINISBLACK, "32-bit integer"},
      {FIT_INT32, 32, FIC_MINISBLACK, "signed 32-bit integer"},
      {FIT_RGB16, 48, FIC_RGB, "48-bit RGB"},
      {FIT_RGBA16, 64, FIC_RGBALPHA, "64-bit RGBA"},
      {FIT_FLOAT, 32, FIC_MINISBLACK, "floating point"},
      {FIT_COMPLEX, 128, FIC_MINISBLACK, "complex"},
  };
  for (const Kind& k : kKinds) {
    EXPECT_STREQ(DescribePictureKind(k.type, k.bits, k.colour), k.name);
  }
}

}  // namespace
