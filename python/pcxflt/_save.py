"""From an image to the picture the conversion library writes.

Images: a numpy uint8 array of H x W x 3 (red, green, blue) or H x W x 4
(with alpha), of H x W (grey levels, or palette indices when a palette of
N x 3 is given), a boolean H x W array (True is white), or a PIL image.

Each becomes what the same picture read from a file is to pcxtool: an
indexed image a palette PNG, grey levels a PGM file, black and white a PBM
file, colours a PPM file, colours with alpha an RGBA PNG (composited onto
white, with a warning). The library then converts it exactly as `pcxtool
convert` converts that file, so depth and colours follow pcxtool's rules
(see pcxtool convert --help): without a depth, 1 bit for black and white
only, 8 bits for up to 256 colours (an indexed image keeps its palette and
indices), 24 bits otherwise; at a depth that cannot hold the colours they
are reduced (libimagequant), dithered unless dither="none".

Every number is checked here before it reaches a fixed-width field of the
library: ValueError for what does not fit.
"""

import ctypes
import numbers

import numpy as np

from . import _convert_lib as _lib

DEPTHS = (1, 4, 8, 24)
# Resolutions are signed 16-bit in a PCX header; 0 is "unknown".
MAX_DPI = 32767
# The library's widths and heights are 32-bit signed.
MAX_SIDE = 2**31 - 1


class Picture:
    """An image ready for the library: `pixels` (a C-contiguous uint8 array
    of rows), its `format` (a PIXELS_ constant), `palette` (N x 3 uint8 or
    None), the resolution `dpi` and the `depth` asked for (None: chosen)."""

    __slots__ = ("pixels", "format", "palette", "dpi", "depth", "width", "height")

    def __init__(self, pixels, fmt, palette, dpi, depth, width):
        self.pixels = pixels
        self.format = fmt
        self.palette = palette
        self.dpi = dpi
        self.depth = depth
        self.width = width
        self.height = pixels.shape[0]

    def struct(self, name):
        """The library's image record over this picture (which must outlive it)."""
        image = _lib.Image()
        image.width = self.width
        image.height = self.height
        image.format = self.format
        image.xDpi, image.yDpi = self.dpi
        image.pixels = self.pixels.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
        image.stride = self.pixels.strides[0]
        if self.palette is not None:
            image.palette = self.palette.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
            image.paletteSize = len(self.palette)
        image.name = name
        return image


def _whole(value, low, high, what):
    """`value` as an int from `low` to `high`, or ValueError."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        if not isinstance(value, bool) and isinstance(value, numbers.Real) and float(value).is_integer():
            value = int(value)
        else:
            raise ValueError("%s must be a whole number from %d to %d, not %r" % (what, low, high, value))
    value = int(value)
    if not low <= value <= high:
        raise ValueError("%s must be a whole number from %d to %d, not %d" % (what, low, high, value))
    return value


def dpi_pair(dpi, low=0, what="a resolution"):
    """(x, y) from a number or a pair, each `low` to 32767 (0: unknown)."""
    if dpi is None:
        return (0, 0)
    if np.isscalar(dpi):
        dpi = (dpi, dpi)
    try:
        x, y = dpi
    except (TypeError, ValueError):
        raise ValueError("%s is a number or an (x, y) pair, not %r" % (what, dpi)) from None
    pair = []
    for v in (x, y):
        if isinstance(v, numbers.Real) and not isinstance(v, bool) and not float(v).is_integer():
            v = round(v)
        pair.append(_whole(v, low, MAX_DPI, what))
    return tuple(pair)


def check_depth(depth):
    if depth is not None and (isinstance(depth, bool) or depth not in DEPTHS):
        raise ValueError("depth must be 1, 4, 8 or 24, not %r" % (depth,))
    return depth


def _palette_array(palette):
    """N x 3 uint8, every value checked to lie in 0..255 (never wrapped)."""
    raw = np.asarray(palette)
    if raw.ndim != 2 or raw.shape[1] != 3 or not 1 <= len(raw) <= 256:
        raise ValueError("a palette is N x 3 with N from 1 to 256, not %s" % (raw.shape,))
    if raw.dtype.kind not in "uib":
        if raw.dtype.kind != "f" or not np.all(np.isfinite(raw)) or not np.all(raw == np.round(raw)):
            raise ValueError("palette values are whole numbers from 0 to 255")
    if raw.size and (raw.min() < 0 or raw.max() > 255):
        raise ValueError(
            "palette values lie from 0 to 255, not %d" % (raw.min() if raw.min() < 0 else raw.max())
        )
    return np.ascontiguousarray(raw.astype(np.uint8))


def _scale_16(values):
    """16-bit samples to 8 bits as a 16-bit PNG is read (libpng's scaling)."""
    wide = np.clip(np.asarray(values).astype(np.int64), 0, 65535)
    return ((wide * 255 + 32767) // 65535).astype(np.uint8)


def _from_pil(im):
    """(pixels, palette, default dpi) of a PIL image, in a form prepare takes."""
    dpi = im.info.get("dpi")
    if "transparency" in im.info or im.mode in ("RGBA", "LA", "PA", "La", "RGBa"):
        return np.asarray(im.convert("RGBA"), np.uint8), None, dpi
    if im.mode == "P":
        raw = np.frombuffer(bytes(im.getpalette("RGB") or b""), np.uint8).reshape(-1, 3)
        return np.asarray(im, np.uint8), raw[:256], dpi
    if im.mode == "1":
        return np.asarray(im, bool), None, dpi
    if im.mode == "L":
        return np.asarray(im, np.uint8), None, dpi
    if im.mode.startswith("I;16") or im.mode == "I":
        return _scale_16(np.asarray(im)), None, dpi
    if im.mode == "F":
        return np.clip(np.round(np.asarray(im)), 0, 255).astype(np.uint8), None, dpi
    return np.asarray(im.convert("RGB"), np.uint8), None, dpi


def _pil_image(image):
    try:
        from PIL import Image
    except ImportError:
        return False
    return isinstance(image, Image.Image)


def prepare(image, depth=None, dpi=None, palette=None):
    """The Picture of `image`, to be written at `depth` (None: chosen as
    pcxtool chooses) with the resolution `dpi` (a number or (x, y); None:
    the PIL image's own, or unknown)."""
    check_depth(depth)
    if _pil_image(image):
        if palette is not None:
            raise ValueError("a PIL image carries its own palette")
        pixels, palette, own_dpi = _from_pil(image)
        if dpi is None:
            dpi = own_dpi
    else:
        pixels = np.asarray(image)
    dpi = dpi_pair(dpi)
    if pixels.ndim not in (2, 3) or pixels.shape[0] < 1 or pixels.shape[1] < 1:
        raise ValueError(
            "an image is H x W x 3 (colours), H x W x 4 (with alpha), H x W (grey, or indices "
            "with a palette), not %s" % (pixels.shape,)
        )
    height, width = pixels.shape[:2]
    if height > MAX_SIDE or width > MAX_SIDE:
        raise ValueError("an image is at most %d pixels a side, not %d x %d" % (MAX_SIDE, width, height))

    if pixels.dtype == bool:
        if pixels.ndim != 2 or palette is not None:
            raise ValueError("a boolean image is H x W without a palette, not %s" % (pixels.shape,))
        # True is white: index 1 of black and white, as a PBM file reads.
        rows = np.ascontiguousarray(np.packbits(pixels, axis=1))
        return Picture(rows, _lib.PIXELS_INDEX1, None, dpi, depth, width)
    if pixels.dtype != np.uint8:
        raise ValueError("images are uint8 or boolean arrays (or PIL images), not %s" % pixels.dtype)
    if pixels.ndim == 3:
        if palette is not None:
            raise ValueError("a palette goes with an H x W image of indices, not %s" % (pixels.shape,))
        formats = {3: _lib.PIXELS_RGB24, 4: _lib.PIXELS_RGBA32}
        if pixels.shape[2] not in formats:
            raise ValueError(
                "an image is H x W x 3 (colours) or H x W x 4 (with alpha), not %s" % (pixels.shape,)
            )
        return Picture(np.ascontiguousarray(pixels), formats[pixels.shape[2]], None, dpi, depth, width)
    if palette is None:
        return Picture(np.ascontiguousarray(pixels), _lib.PIXELS_GREY8, None, dpi, depth, width)
    palette = _palette_array(palette)
    highest = int(pixels.max(initial=0))
    if highest >= len(palette):
        raise ValueError("index %d lies past the palette's %d entries" % (highest, len(palette)))
    return Picture(np.ascontiguousarray(pixels), _lib.PIXELS_INDEX8, palette, dpi, depth, width)
