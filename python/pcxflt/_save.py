"""From an image to a source bitmap, and fltSave with libpcxhost's ready
conversion procedures.

Images: a numpy uint8 array of H x W x 3 (red, green, blue), of H x W (grey
levels, or palette indices when a palette of N x 3 is given), a boolean
H x W array (True is white), or a PIL image (see savable()).

Depth, when none is given: 1 bit only for a picture that is black and
white, 8 bits for any other picture of at most 256 colours (an indexed
image keeps its palette and indices), 24 bits otherwise. An explicit depth
of 1, 4, 8 or 24 is honoured: 1 bit is black and white by luminance
(threshold at the middle grey); at 4 and 8 bits a picture whose colours do
not fit takes the nearest colours of the host's standard palette. Colours
are never dithered.
"""

import ctypes
import warnings

import numpy as np

from . import _abi, _library
from ._errors import Error

DEPTHS = (1, 4, 8, 24)
# Header fields XMax, YMax and BytesPerLine are signed 16-bit.
MAX_SIDE = 32768
MAX_PLANE_LINE = 32767
MAX_DPI = 32767

_BLACK_WHITE = np.array([[0, 0, 0], [255, 255, 255]], np.uint8)
_GREY_RAMP = np.repeat(np.arange(256, dtype=np.uint8)[:, None], 3, 1)
# Distinct colours are counted on a sample first: most photographs show
# more than 256 in it, and the full count is then not needed.
_SAMPLE = 1 << 16


class Source:
    """A picture ready for HostInitBitmap: `bits` 1, 8 or 24, `pixels`
    (H x W indices, or H x W x 3), `palette` (N x 3) for indexed pictures,
    the target `depth` and the resolution."""

    __slots__ = ("bits", "pixels", "palette", "depth", "dpi")

    def __init__(self, bits, pixels, palette, depth, dpi):
        self.bits = bits
        self.pixels = pixels
        self.palette = palette
        self.depth = depth
        self.dpi = dpi

    @property
    def width(self):
        return self.pixels.shape[1]

    @property
    def height(self):
        return self.pixels.shape[0]


def savable(im):
    """A PIL image in a mode this package takes ("1", "L", "P", "RGB")."""
    from PIL import Image

    if im.mode in ("1", "L", "P", "RGB") and "transparency" not in im.info:
        return im
    if im.mode in ("RGBA", "LA", "PA", "La", "RGBa") or "transparency" in im.info:
        warnings.warn("pcxflt: PCX has no alpha channel; the image is composited onto white", stacklevel=3)
        rgba = im.convert("RGBA")
        white = Image.new("RGBA", rgba.size, (255, 255, 255, 255))
        return Image.alpha_composite(white, rgba).convert("RGB")
    if im.mode.startswith("I;16"):
        return Image.fromarray((np.asarray(im).astype(np.uint16) >> 8).astype(np.uint8), "L")
    if im.mode in ("I", "F"):
        return Image.fromarray(np.clip(np.asarray(im), 0, 255).astype(np.uint8), "L")
    return im.convert("RGB")


def _from_pil(im):
    """(pixels, palette) of a PIL image."""
    im = savable(im)
    if im.mode == "P":
        raw = np.frombuffer(bytes(im.getpalette("RGB") or b""), np.uint8).reshape(-1, 3)
        return np.asarray(im, np.uint8), raw[:256]
    if im.mode == "1":
        return np.asarray(im, bool), None
    return np.asarray(im, np.uint8), None


def _dpi_pair(dpi):
    if dpi is None:
        return (0, 0)
    if np.isscalar(dpi):
        dpi = (dpi, dpi)
    x, y = (int(round(v)) for v in dpi)
    for v in (x, y):
        if not 0 <= v <= MAX_DPI:
            raise ValueError("a PCX resolution lies between 0 and %d dpi, not %d" % (MAX_DPI, v))
    return (x, y)


def _pil_image(image):
    try:
        from PIL import Image
    except ImportError:
        return False
    return isinstance(image, Image.Image)


def _colour_count_at_most(keys, limit):
    """The distinct values of `keys`, sorted, or None when there are more
    than `limit`."""
    flat = keys.reshape(-1)
    if flat.size > _SAMPLE:
        step = flat.size // _SAMPLE
        if np.unique(flat[::step]).size > limit:
            return None
    values = np.unique(flat)
    return values if values.size <= limit else None


def _luminance(rgb):
    r, g, b = (rgb[..., i].astype(np.uint32) for i in range(3))
    return ((299 * r + 587 * g + 114 * b + 500) // 1000).astype(np.uint8)


def prepare(image, depth=None, dpi=None, palette=None):
    """The Source that writes `image` at `depth` (None: chosen from its
    colours)."""
    if depth is not None and depth not in DEPTHS:
        raise ValueError("depth must be 1, 4, 8 or 24, not %r" % (depth,))
    if _pil_image(image):
        if palette is not None:
            raise ValueError("a PIL image carries its own palette")
        if dpi is None and image.info.get("dpi"):
            dpi = image.info["dpi"]
        pixels, palette = _from_pil(image)
    else:
        pixels = np.asarray(image)
    dpi = _dpi_pair(dpi)

    if pixels.dtype == bool:
        if pixels.ndim != 2:
            raise ValueError("a boolean image is H x W, not %s" % (pixels.shape,))
        indices = pixels.astype(np.uint8)  # True is white
        return _indexed(indices, _BLACK_WHITE, depth, dpi)
    if pixels.dtype != np.uint8:
        raise ValueError("images are uint8 arrays (or PIL images), not %s" % pixels.dtype)
    if pixels.ndim == 3 and pixels.shape[2] == 3 and palette is None:
        return _truecolour(np.ascontiguousarray(pixels), depth, dpi)
    if pixels.ndim == 2:
        if palette is None:
            return _indexed(pixels, _GREY_RAMP, depth, dpi)
        palette = np.asarray(palette, np.uint8)
        if palette.ndim != 2 or palette.shape[1] != 3 or not 1 <= len(palette) <= 256:
            raise ValueError("a palette is N x 3 with N from 1 to 256, not %s" % (palette.shape,))
        if int(pixels.max(initial=0)) >= len(palette):
            raise ValueError(
                "index %d lies past the palette's %d entries" % (int(pixels.max()), len(palette))
            )
        return _indexed(pixels, palette, depth, dpi)
    raise ValueError(
        "an image is H x W x 3 (colours), H x W (grey, or indices with a palette), not %s"
        % (pixels.shape,)
    )


def _check_size(width, height, depth):
    line = {1: (width + 7) // 8, 4: (width + 1) // 2}.get(depth, width)
    line += line & 1
    if not (1 <= width <= MAX_SIDE and 1 <= height <= MAX_SIDE) or line > MAX_PLANE_LINE:
        raise Error(
            None,
            "a PCX page holds from 1 x 1 to 32768 x 32768 pixels (32766 wide at 8 and 24 bits); "
            "this image is %d x %d" % (width, height),
        )


def _black_white(indices, palette):
    """Indices 0 black, 1 white, when the picture uses no other colour."""
    used = np.unique(indices)
    colours = palette[used]
    white = np.all(colours == 255, axis=1)
    black = np.all(colours == 0, axis=1)
    if not np.all(white | black):
        return None
    lut = np.zeros(256, np.uint8)
    lut[used[white]] = 1
    return lut[indices]


def _indexed(indices, palette, depth, dpi):
    if depth is None:
        bw = _black_white(indices, palette)
        if bw is not None:
            return Source(1, bw, _BLACK_WHITE, 1, dpi)
        return Source(8, indices, palette, 8, dpi)
    if depth == 1:
        bw = _black_white(indices, palette)
        if bw is None:
            bw = (_luminance(palette)[indices] >= 128).astype(np.uint8)
        return Source(1, bw, _BLACK_WHITE, 1, dpi)
    return Source(8, indices, palette, depth, dpi)


def _truecolour(rgb, depth, dpi):
    if depth == 24:
        return Source(24, rgb, None, 24, dpi)
    if depth == 1:
        return Source(1, (_luminance(rgb) >= 128).astype(np.uint8), _BLACK_WHITE, 1, dpi)
    keys = (rgb[..., 0].astype(np.uint32) << 16) | (rgb[..., 1].astype(np.uint32) << 8) | rgb[..., 2]
    colours = _colour_count_at_most(keys, 256)
    if depth is None:
        if colours is None:
            return Source(24, rgb, None, 24, dpi)
        if np.all(np.isin(colours, (0, 0xFFFFFF))):
            return Source(1, (keys == 0xFFFFFF).astype(np.uint8), _BLACK_WHITE, 1, dpi)
        depth = 8
    if colours is not None:
        # Indices into the picture's own colours: the conversion keeps them.
        palette = np.stack([(colours >> 16) & 255, (colours >> 8) & 255, colours & 255], 1).astype(np.uint8)
        indices = np.searchsorted(colours, keys).astype(np.uint8)
        return Source(8, indices, palette, depth, dpi)
    # Too many colours for the depth: the conversion takes the nearest
    # colours of the host's standard palette.
    return Source(24, rgb, None, depth, dpi)


def _fill_bitmap(libs, bitmap, source):
    height, width = source.height, source.width
    bitmap.nMaxPixels = max(width * height, 1)
    libs.HostInitBitmap(ctypes.byref(bitmap), width, height, source.bits)
    if bitmap.nInitError != _abi.HOST_BITMAP_OK or not bitmap.pBits:
        raise Error(_abi.ERR_NO_MEMORY, "no memory for a %d x %d bitmap" % (width, height))
    rows = np.ctypeslib.as_array(bitmap.pBits, shape=(height, bitmap.BytesPerLine))
    if source.bits == 24:
        rows[:, : 3 * width] = source.pixels.reshape(height, 3 * width)
    elif source.bits == 8:
        rows[:, :width] = source.pixels
    else:
        packed = np.packbits(source.pixels, axis=1)
        rows[:, : packed.shape[1]] = packed
    bitmap.XResolution, bitmap.YResolution = source.dpi
    if source.palette is not None:
        count = len(source.palette)
        table = np.zeros((count, 4), np.uint8)
        table[:, 0] = source.palette[:, 2]
        table[:, 1] = source.palette[:, 1]
        table[:, 2] = source.palette[:, 0]
        handle = libs.HostCreatePalette(table.tobytes(), count)
        if not handle:
            raise Error(_abi.ERR_NO_MEMORY, "no memory for a palette")
        bitmap.hPalette = handle
        bitmap.nColors = count


def save(path, source, save_flags=0, page=1, append=False, libs=None):
    """fltSave of `source` to the file named `path`, as a new file or placed
    into a DCX file by the flags; raises Error with the module's status."""
    from ._load import raise_status

    libs = libs or _library.load()
    begin, rows, end, probe_file, flt_info = libs.save_procs()
    _check_size(source.width, source.height, source.depth)

    def info_proc(name, info, _zero1, _zero2):
        return probe_file(flt_info, name, info)

    info_callback = _abi.InfoProcFn(info_proc)
    bitmap = _abi.BitmapDesc()
    try:
        _fill_bitmap(libs, bitmap, source)
        request = _abi.SaveRequest()
        name = _encode(path)
        request.pszFileName = name
        request.pBitmap = ctypes.pointer(bitmap)
        request.nBitsPerPixel = source.depth
        request.ConvertOptions.Flags = _abi.CONVERT_APPEND if append else 0
        request.SaveFlags = save_flags
        request.nPage = page
        request.InfoProc = info_callback
        request.BeginConvertProc = begin
        request.ConvertRowsProc = rows
        request.EndConvertProc = end
        status = libs.fltSave(ctypes.byref(request))
        if status != _abi.STATUS_OK:
            raise_status(status, path)
    finally:
        libs.HostFreeBitmap(ctypes.byref(bitmap))


def _encode(path):
    import os

    return os.fsencode(os.fspath(path))
