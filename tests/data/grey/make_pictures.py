"""Writes the small pictures that the grey conversion is checked on, each
beside NAME.expected.pgm: its grey values as PIL and numpy compute them, not
as the program does. Run it with Debian's python3 (PIL, numpy) in this folder;
the files are committed, so the tests need neither.

PIL writes what it can (PNG RGB, RGBA and palette, TGA, a 24-bit BMP); the
16-bit PNGs, the 16-bit BMPs and TGA and the 32-bit BMP whose fourth byte is
unused are written byte by byte, since PIL either cannot write them or would
choose another layout. PIL reads 16-bit pictures to 8 bits its own way, so
their expectations come from numpy on the values written."""

import struct
import zlib

import numpy
from PIL import Image

WIDTH, HEIGHT = 13, 7
DPI = (300, 150)
DOTS_PER_METER = tuple(int(d / 0.0254 + 0.5) for d in DPI)
random = numpy.random.default_rng(16)


def rgb_rule(rgb):
    r, g, b = (rgb[..., i].astype(numpy.int64) for i in range(3))
    return ((19595 * r + 38470 * g + 7471 * b + 32768) >> 16).astype(numpy.uint8)


def scale_16(values):
    return numpy.rint(values.astype(numpy.float64) * 255 / 65535).astype(numpy.int64)


def over_white(rgba):
    rgba = rgba.astype(numpy.float64)
    alpha = rgba[..., 3:4]
    return numpy.rint((rgba[..., :3] * alpha + 255 * (255 - alpha)) / 255).astype(numpy.int64)


def expect(name, grey):
    Image.fromarray(numpy.asarray(grey, dtype=numpy.uint8)).save(f"{name}.expected.pgm")


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write_png_16(path, values, colour_type):
    """values: (h, w) or (h, w, channels) uint16, top row first."""
    height, width = values.shape[:2]
    rows = values.reshape(height, -1).astype(">u2").tobytes()
    stride = len(rows) // height
    raw = b"".join(b"\0" + rows[y * stride:(y + 1) * stride] for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 16, colour_type, 0, 0, 0)
    physical = struct.pack(">IIB", *DOTS_PER_METER, 1)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"pHYs", physical)
                   + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def write_bmp(path, words_or_bytes, bits, masks=None):
    """Bottom-up BMP; masks (red, green, blue) make it BI_BITFIELDS."""
    height, width = words_or_bytes.shape[:2]
    rows = []
    for row in words_or_bytes[::-1]:
        data = row.astype("<u2").tobytes() if bits == 16 else row.astype(numpy.uint8).tobytes()
        rows.append(data + b"\0" * (-len(data) % 4))
    pixels = b"".join(rows)
    extra = struct.pack("<III", *masks) if masks else b""
    offset = 14 + 40 + len(extra)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 3 if masks else 0, len(pixels),
                       *DOTS_PER_METER, 0, 0)
    with open(path, "wb") as file:
        file.write(b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + extra
                   + pixels)


def write_tga_16(path, words):
    """Uncompressed true-colour TGA, 16 bits (A1 R5 G5 B5), top row first."""
    height, width = words.shape
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 16, 0x20)
    with open(path, "wb") as file:
        file.write(header + words.astype("<u2").tobytes())


def channels_555(words):
    return numpy.stack([words >> 10 & 31, words >> 5 & 31, words & 31], axis=-1) * 255 // 31


def channels_565(words):
    return numpy.stack([(words >> 11 & 31) * 255 // 31, (words >> 5 & 63) * 255 // 63,
                        (words & 31) * 255 // 31], axis=-1)


rgb = random.integers(0, 256, (HEIGHT, WIDTH, 3), dtype=numpy.uint8)
rgb[0, :4] = [[0, 0, 0], [255, 255, 255], [255, 0, 0], [0, 0, 255]]

Image.fromarray(rgb).save("rgb.png", dpi=DPI)
expect("rgb", Image.fromarray(rgb).convert("L"))
Image.fromarray(rgb).save("rgb.tga")
expect("rgb.tga", Image.fromarray(rgb).convert("L"))

rgba = numpy.dstack([rgb, random.integers(0, 256, (HEIGHT, WIDTH), dtype=numpy.uint8)])
rgba[1, :3, 3] = [0, 255, 1]
Image.fromarray(rgba).save("rgba.png", dpi=DPI)
expect("rgba", Image.fromarray(over_white(rgba).astype(numpy.uint8)).convert("L"))

# A palette whose index order is not that of its greys.
palette_picture = Image.fromarray(rgb).quantize(colors=40)
palette_picture.save("palette.png", dpi=DPI)
expect("palette", palette_picture.convert("L"))

# Four bits: 16 colours, an odd width so that the last byte holds one pixel.
four_bits = Image.fromarray(rgb).quantize(colors=16)
four_bits.save("palette4.png", dpi=DPI, bits=4)
expect("palette4", four_bits.convert("L"))

# One bit with a palette of two colours (neither black nor white), and a
# plain black-and-white one.
two_colours = Image.fromarray(rgb).quantize(colors=2)
two_colours.save("palette1.png", dpi=DPI, bits=1)
expect("palette1", two_colours.convert("L"))
bilevel = Image.fromarray(rgb[..., 1] > 127)
bilevel.save("bilevel.png", dpi=DPI)
expect("bilevel", bilevel.convert("L"))

grey16 = random.integers(0, 65536, (HEIGHT, WIDTH), dtype=numpy.uint16)
grey16[0, :6] = [0, 65535, 128, 129, 32767, 32896]
write_png_16("grey16.png", grey16, 0)
expect("grey16", scale_16(grey16))

rgb48 = random.integers(0, 65536, (HEIGHT, WIDTH, 3), dtype=numpy.uint16)
write_png_16("rgb48.png", rgb48, 2)
expect("rgb48", rgb_rule(scale_16(rgb48)))

rgba64 = random.integers(0, 65536, (HEIGHT, WIDTH, 4), dtype=numpy.uint16)
rgba64[0, :3, 3] = [0, 65535, 200]
write_png_16("rgba64.png", rgba64, 6)
expect("rgba64", rgb_rule(over_white(scale_16(rgba64))))

words = random.integers(0, 65536, (HEIGHT, WIDTH), dtype=numpy.uint16).astype(numpy.int64)
words[0, :2] = [0, 0xFFFF]
write_bmp("rgb555.bmp", words & 0x7FFF, 16, (0x7C00, 0x03E0, 0x001F))
expect("rgb555", rgb_rule(channels_555(words & 0x7FFF)))
write_bmp("rgb565.bmp", words, 16, (0xF800, 0x07E0, 0x001F))
expect("rgb565", rgb_rule(channels_565(words)))
write_tga_16("rgb555.tga", words)
expect("rgb555.tga", rgb_rule(channels_555(words & 0x7FFF)))

# 32 bits without alpha: BMP's BI_RGB keeps the fourth byte, here 0 throughout.
bgr0 = numpy.dstack([rgb[..., ::-1], numpy.zeros((HEIGHT, WIDTH), dtype=numpy.uint8)])
write_bmp("unused-alpha.bmp", bgr0, 32)
expect("unused-alpha", Image.fromarray(rgb).convert("L"))

# FreeImage reads grey with alpha as 32-bit RGBA, and an RGB PNG with a
# transparent colour as 32-bit RGBA whose alpha is 0 at that colour only.
grey_alpha = numpy.dstack([rgb[..., 0], rgba[..., 3]])
Image.fromarray(grey_alpha, "LA").save("grey-alpha.png", dpi=DPI)
expect("grey-alpha",
       over_white(numpy.dstack([grey_alpha[..., :1]] * 3 + [grey_alpha[..., 1:]]))[..., 0])
key = (rgb[2, 5, 0], rgb[2, 5, 1], rgb[2, 5, 2])
Image.fromarray(rgb).save("rgb-transparent-colour.png", dpi=DPI, transparency=key)
keyed_alpha = numpy.where((rgb == key).all(axis=-1), 0, 255).astype(numpy.uint8)
expect("rgb-transparent-colour",
       Image.fromarray(over_white(numpy.dstack([rgb, keyed_alpha])).astype(numpy.uint8)).convert("L"))

# A colour JPEG: FreeImage decodes it as PIL does only with JPEG_ACCURATE.
Image.fromarray(rgb).save("rgb.jpg", quality=90, dpi=DPI)
with Image.open("rgb.jpg") as decoded:
    expect("rgb.jpg", decoded.convert("L"))

# A grey JPEG, larger, since the two inverse DCTs part on few pixels: for
# --grey it is decoded as PIL decodes it too, with JPEG_ACCURATE.
grey_noise = random.integers(0, 256, (48, 96), dtype=numpy.uint8)
Image.fromarray(grey_noise).save("grey.jpg", quality=90, dpi=DPI)
with Image.open("grey.jpg") as decoded:
    expect("grey.jpg", decoded)

# A CMYK TIFF: for --grey, its colours as PIL makes them RGB, then the RGB
# rule (PIL's convert("L") goes the same way).
cmyk = random.integers(0, 256, (HEIGHT, WIDTH, 4), dtype=numpy.uint8)
Image.fromarray(cmyk, "CMYK").save("cmyk.tif", dpi=DPI)
with Image.open("cmyk.tif") as decoded:
    expect("cmyk", decoded.convert("L"))


def write_tiff_premultiplied(path, rgba):
    """Uncompressed RGBA TIFF whose alpha is associated (ExtraSamples 1): each
    colour already multiplied by its alpha, as PIL cannot write it."""
    height, width = rgba.shape[:2]
    alpha = rgba[..., 3:4].astype(numpy.int64)
    stored = numpy.dstack([rgba[..., :3] * alpha // 255, alpha]).astype(numpy.uint8)
    pixels = stored.tobytes()
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 4, None), (259, 3, 1, 1),
               (262, 3, 1, 2), (273, 4, 1, None), (277, 3, 1, 4), (278, 4, 1, height),
               (279, 4, 1, len(pixels)), (282, 5, 1, None), (283, 5, 1, None), (284, 3, 1, 1),
               (296, 3, 1, 2), (338, 3, 1, 1)]
    directory_size = 2 + 12 * len(entries) + 4
    bits_at = 8 + directory_size
    resolution_at = bits_at + 8
    pixels_at = resolution_at + 16
    values = {258: bits_at, 273: pixels_at, 282: resolution_at, 283: resolution_at + 8}
    directory = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        value = values.get(tag, value)
        packed = struct.pack("<HI", value, 0)[:4] if kind == 3 and tag not in values else struct.pack("<I", value)
        directory += struct.pack("<HHI", tag, kind, count) + packed
    directory += struct.pack("<I", 0)
    extra = struct.pack("<4H", 8, 8, 8, 8) + struct.pack("<IIII", DPI[0], 1, DPI[1], 1)
    with open(path, "wb") as file:
        file.write(b"II*\0" + struct.pack("<I", 8) + directory + extra + pixels)


# Associated alpha: PIL divides the colours by it as it reads them; then the
# rule for alpha, which is alpha here even where all of it is 0.
premultiplied = rgba.copy()
premultiplied[2, :4, 3] = [0, 255, 1, 128]
write_tiff_premultiplied("premultiplied.tif", premultiplied)
with Image.open("premultiplied.tif") as decoded:
    as_read = numpy.asarray(decoded.convert("RGBA"))
expect("premultiplied", Image.fromarray(over_white(as_read).astype(numpy.uint8)).convert("L"))
write_tiff_premultiplied("transparent.tif", numpy.zeros((HEIGHT, WIDTH, 4), dtype=numpy.uint8))
with Image.open("transparent.tif") as decoded:
    as_read = numpy.asarray(decoded.convert("RGBA"))
expect("transparent", Image.fromarray(over_white(as_read).astype(numpy.uint8)).convert("L"))

# A palette TIFF: its colour map holds 16-bit entries (PIL writes 256 v),
# which PIL reads by their top 8 bits.
palette_tiff = Image.fromarray(rgb).quantize(colors=40)
palette_tiff.save("palette.tif", dpi=DPI)
with Image.open("palette.tif") as decoded:
    expect("palette.tif", decoded.convert("L"))

# A CMYK JPEG: PIL writes its inks inverted, as Adobe's are, and reads them
# back so; for --grey FreeImage keeps the inks (JPEG_CMYK) for the CMYK rule,
# where its own conversion to RGB truncates.
Image.fromarray(cmyk, "CMYK").save("cmyk.jpg", quality=90, dpi=DPI)
with Image.open("cmyk.jpg") as decoded:
    expect("cmyk.jpg", decoded.convert("L"))
