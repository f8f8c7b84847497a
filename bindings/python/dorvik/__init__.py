"""dorvik: binarize 8-bit grey pictures by local adaptive thresholding.

binarize() gives, for a numpy array or a PIL image, exactly the picture that
the dorvik command writes to filtered.tif for the same file and parameters, as
a bool array, True for white. suggested_parameters() gives the parameters that
suit a page scanned at a given resolution; auto_parameters() chooses them from
the page itself, as dorvik --auto does.

    >>> import numpy, dorvik
    >>> page = numpy.full((3, 4), 200, dtype=numpy.uint8)
    >>> dorvik.binarize(page, 31, -0.2, 0, 255).all()
    True

to_grey() turns a colour, palette, alpha or 16-bit picture into the 8-bit
grey one that the command's --grey thresholds.

The OCRmyPDF plugin is dorvik.ocrmypdf: ocrmypdf --plugin dorvik.ocrmypdf in.pdf out.pdf
"""

from dorvik._dorvik import __version__, binarize
from dorvik.grey import to_grey
from dorvik.parameters import Parameters, auto_parameters, known_resolution, suggested_parameters

__all__ = [
    "Parameters",
    "__version__",
    "auto_parameters",
    "binarize",
    "known_resolution",
    "suggested_parameters",
    "to_grey",
]
