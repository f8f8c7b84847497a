"""The compiled core of dorvik: local adaptive thresholding of 8-bit pictures."""

from typing import Any, SupportsFloat, SupportsIndex

import numpy
import numpy.typing

__version__: str

def binarize(
    image: numpy.typing.ArrayLike,
    region_size: SupportsIndex,
    sensitivity: SupportsFloat,
    lower_bound: SupportsIndex,
    upper_bound: SupportsIndex,
    *,
    despeckle: SupportsIndex = 0,
    threads: SupportsIndex | None = None,
    centred: bool = False,
) -> numpy.ndarray[Any, numpy.dtype[numpy.bool_]]: ...

def to_grey_array(
    image: numpy.typing.ArrayLike,
    *,
    alpha_is_alpha: bool = False,
) -> numpy.ndarray[Any, numpy.dtype[numpy.uint8]]: ...
def _auto_parameters(
    image: numpy.typing.ArrayLike, dpi: tuple[SupportsFloat, SupportsFloat] | None = None
) -> tuple[int, float, int, int, int, bool]: ...
def _known_resolution(
    dpi_x: SupportsFloat, dpi_y: SupportsFloat
) -> tuple[float, float] | None: ...
def _format_parameters(
    region_size: SupportsIndex,
    sensitivity: SupportsFloat,
    lower_bound: SupportsIndex,
    upper_bound: SupportsIndex,
    despeckle: SupportsIndex = 0,
    centred: bool = False,
) -> str: ...
