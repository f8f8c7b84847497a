"""Writes the JPEGs that --orient is checked on: 13 x 7 pixels of random
colour (and the same in grey, and in CMYK) at 300 x 150 dpi, with an EXIF orientation of 1
that the test changes in memory to each of 1 to 8. Run it with Debian's
python3 (PIL, numpy) in this folder; the files are committed."""

import numpy
from PIL import Image

random = numpy.random.default_rng(8)
colour = Image.fromarray(random.integers(0, 256, (7, 13, 3), dtype=numpy.uint8))
pictures = (("colour.jpg", colour), ("grey.jpg", colour.convert("L")),
            ("cmyk.jpg", colour.convert("CMYK")))
for name, picture in pictures:
    exif = Image.Exif()
    exif[0x0112] = 1
    picture.save(name, quality=95, dpi=(300, 150), exif=exif.tobytes())
