"""to_grey: a picture of any depth the command's --grey takes, as 8-bit grey."""

from __future__ import annotations

from typing import Any

import numpy

from dorvik._dorvik import to_grey_array

# PIL modes taken as they are, and those first converted by PIL into one of
# them: a palette into its colours (its transparency ignored, as the command
# does), grey with alpha into RGBA with equal channels, RGBX's padding dropped,
# CMYK into RGB as PIL's convert("L") takes it.
_AS_THEY_ARE = {"L", "RGB", "RGBA", "I;16", "I;16L", "I;16B", "I;16N"}
_CONVERTED = {"1": "L", "P": "RGB", "PA": "RGBA", "LA": "RGBA", "RGBX": "RGB", "CMYK": "RGB"}
_TAKEN = "1, L, LA, P, PA, RGB, RGBA, RGBX, CMYK, I;16 or I (values 0 to 65535)"

# TIFF tags: ExtraSamples (1: associated alpha), BitsPerSample, SampleFormat.
_EXTRA_SAMPLES, _BITS_PER_SAMPLE, _SAMPLE_FORMAT = 338, 258, 339
_ASSOCIATED_ALPHA, _SIGNED_INTEGER = 1, 2


def _tiff_tag(image: Any, tag: int) -> tuple:
    tags = getattr(image, "tag_v2", None) if getattr(image, "format", None) == "TIFF" else None
    value = tags.get(tag, ()) if tags is not None else ()
    return value if isinstance(value, tuple) else (value,)


def _no_fixed_scale(image: Any) -> str | None:
    """How the command names the kind of this image where it has no fixed
    scale to turn into grey, else None."""
    if image.mode == "F":
        return "floating point"
    # PIL reads a 32-bit integer TIFF as mode I, as it reads 16-bit grey.
    if image.mode == "I" and 32 in _tiff_tag(image, _BITS_PER_SAMPLE):
        signed = _SIGNED_INTEGER in _tiff_tag(image, _SAMPLE_FORMAT)
        return "signed 32-bit integer" if signed else "32-bit integer"
    return None


def _pil_pixels(image: Any) -> numpy.ndarray:
    mode = image.mode
    kind = _no_fixed_scale(image)
    if kind is not None:
        raise TypeError(
            f"a PIL image in mode {mode!r} is {kind}, which has no fixed scale to turn into grey: "
            f"give one in mode {_TAKEN}"
        )
    # An RGB picture with a transparent colour (PNG's tRNS) decodes, for the
    # command too, as RGBA whose alpha is 0 at that colour only.
    if mode == "RGB" and image.info.get("transparency") is not None:
        return numpy.asarray(image.convert("RGBA"))
    if mode in _CONVERTED:
        return numpy.asarray(image.convert(_CONVERTED[mode]))
    if mode in _AS_THEY_ARE:
        return numpy.asarray(image)
    if mode == "I":
        values = numpy.asarray(image)
        if values.size and (values.min() < 0 or values.max() > 65535):
            raise ValueError(
                f"a mode I image is taken as 16-bit grey: its values must lie in 0 to 65535, "
                f"not {values.min()} to {values.max()}"
            )
        return values.astype(numpy.uint16)
    raise TypeError(f"a PIL image in mode {mode!r} has no grey rule here: give one in mode {_TAKEN}")


def to_grey(image: Any) -> numpy.ndarray:
    """The 8-bit grey picture of image, by the rule of the command's --grey.

    image: a numpy array of uint8 or uint16 of shape (h, w) for grey, (h, w, 3)
        for RGB or (h, w, 4) for RGBA, or a PIL image in mode L, P or PA (a
        palette: its colours; a P or L image's transparency is ignored), 1,
        RGB (a transparent colour in its info makes it RGBA), RGBX, RGBA, LA
        (grey with alpha), CMYK (made RGB as PIL makes it), I;16 (16-bit
        grey) or I (values 0 to 65535, as 16-bit grey).

    Each 16-bit value v is first scaled to (255 v + 32767) // 65535. Where
    some pixel's alpha is not 0, each channel is composited over white,
    (c a + 255 (255 - a) + 127) // 255; where every alpha is 0 (a fourth byte
    that is not used) alpha is ignored, but for a TIFF whose alpha is
    associated, which is alpha throughout (such a page, transparent
    throughout, is white). Red, green and blue then give
    (19595 R + 38470 G + 7471 B + 32768) >> 16, as PIL's convert("L") does
    for 8-bit RGB; grey stays as it is. PIL opens 48- and 64-bit pictures,
    and 16-bit grey with alpha, as 8-bit RGB(A), keeping each value's top
    byte: their 16-bit values, as a uint16 array, give the command's grey.

    Returns a new 2-D uint8 array, the top row first. Raises TypeError for
    another dtype, shape or mode (floating point, complex and 32-bit integer
    pictures, as from a 32-bit TIFF, have no fixed scale, as the command
    says), ValueError for an empty picture or a mode I value outside 0 to
    65535.
    """
    mode = getattr(image, "mode", None)
    if isinstance(mode, str) and hasattr(image, "convert"):
        associated = _ASSOCIATED_ALPHA in _tiff_tag(image, _EXTRA_SAMPLES)
        return to_grey_array(_pil_pixels(image), alpha_is_alpha=associated and mode == "RGBA")
    return to_grey_array(image)
