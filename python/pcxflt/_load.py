"""Probing and loading pages through fltInfo and fltLoad.

The module hands every row to a callback, first stored row first, in the
file's layout: indices packed from the most significant bit at 1, 2, 4 or 8
bits, or red, green, blue triples at 24 bits. The callback copies each row
with one memmove into an array allocated when the first row arrives, sized
from the descriptor that the module itself set up, so a file that changes
between the probe and the load cannot make a row overrun the array.
"""

import ctypes
import os

import numpy as np

from . import _abi, _library
from ._errors import Error, status_error

# Input block of the decoder: large enough that the file is read in few
# calls, small enough to stay in cache.
READ_SIZE = 1 << 16
_OPEN_READ = 0x8000
_PERM_READ = 0x0100

# A callback result that is no status of the module: "stopped by Python".
_STOPPED = -0x7FFF
_PEEKED = -0x7FFE


def describe_file_problem(path):
    """Why the file cannot be opened, from the system: the errno reason."""
    try:
        if os.path.isdir(path):
            return "Is a directory"
        with open(path, "rb"):
            pass
    except OSError as e:
        return e.strerror
    return None


def raise_status(status, path):
    detail = None
    if status in (_abi.ERR_FILE_OPEN, _abi.ERR_FILE_CREATE):
        detail = describe_file_problem(path)
    raise status_error(status, path, detail)


class PageInfo:
    """What fltInfo reports about one page."""

    __slots__ = ("number", "total", "width", "height", "bits_per_pixel", "dpi")

    def __init__(self, info):
        self.number = info.PageNumber
        self.total = info.TotalPages
        self.width = info.Width
        self.height = info.Height
        self.bits_per_pixel = info.BitsPerPixel
        self.dpi = (info.XResolution, info.YResolution)


def _encode(path):
    return os.fsencode(os.fspath(path))


def probe(path, page=1, libs=None):
    """fltInfo for one page, with the page count; raises Error."""
    libs = libs or _library.load()
    name = _encode(path)
    if os.path.isdir(name):
        raise status_error(_abi.ERR_FILE_OPEN, path, "Is a directory")
    handle = libs.HostOpen(name, _OPEN_READ, _PERM_READ)
    if handle < 0:
        raise_status(_abi.ERR_FILE_OPEN, path)
    try:
        info = _abi.FileInfo()
        options = _abi.InfoOptions()
        options.Flags = _abi.INFO_COUNT_PAGES
        request = _abi.InfoRequest()
        request.hFile = handle
        request.pFileInfo = ctypes.pointer(info)
        request.nPage = page
        request.pOptions = ctypes.pointer(options)
        status = libs.fltInfo(ctypes.byref(request))
    finally:
        libs.HostClose(handle)
    if status != _abi.STATUS_OK:
        raise_status(status, path)
    return PageInfo(info)


def page_count(path, libs=None):
    return probe(path, 1, libs).total


def check_page(path, page, libs=None):
    """The probe of page `page`, which must exist: the module would take a
    page past the last as the last, which a caller never means."""
    if page < 1:
        raise Error(_abi.ERR_PAGE_RANGE, "pages count from 1, not %d" % page, path)
    first = probe(path, 1, libs)
    if page > first.total:
        raise Error(
            _abi.ERR_PAGE_RANGE,
            "no page %d: the file holds %d page%s" % (page, first.total, "" if first.total == 1 else "s"),
            path,
        )
    return first if page == 1 else probe(path, page, libs)


class LoadedPage:
    """One decoded page: the rows as they came, the palette and the size."""

    __slots__ = ("width", "height", "bits_per_pixel", "dpi", "palette", "rows")

    def indices(self):
        """Palette indices, one byte per pixel (H x W)."""
        if self.bits_per_pixel == 24:
            raise ValueError("a 24-bit page has no palette indices")
        return unpack_indices(self.rows, self.bits_per_pixel, self.width)

    def rgb(self):
        if self.bits_per_pixel == 24:
            return self.rows
        return apply_palette(self.indices(), self.palette)


def unpack_indices(packed, bits, width):
    if bits == 8:
        return packed[:, :width]
    if bits == 1:
        return np.unpackbits(packed, axis=1, count=width)
    per_byte = 8 // bits
    height = packed.shape[0]
    out = np.empty((height, packed.shape[1] * per_byte), np.uint8)
    mask = (1 << bits) - 1
    for k in range(per_byte):
        shift = 8 - bits * (k + 1)
        out[:, k::per_byte] = (packed >> shift) & mask
    return out[:, :width]


# Pixels per block of the palette expansion: its 4-byte colours (1 MiB)
# stay in the cache between the look-up and the store.
_BLOCK = 1 << 18


def apply_palette(indices, palette):
    """Colours of the indices (H x W x 3, C-contiguous)."""
    # Indices past the palette's last entry show black, as the host's
    # colour tables (zero after the last entry) show them.
    table = np.zeros(256, np.uint32)
    entries = np.asarray(palette, np.uint32)[:256]
    table[: len(entries)] = entries[:, 0] | entries[:, 1] << 8 | entries[:, 2] << 16
    height, width = indices.shape
    count = height * width
    flat = np.ascontiguousarray(indices).reshape(-1)
    # Each pixel's colour is stored as a 4-byte word at byte 3 x i, in
    # ascending order, so each store's fourth byte is overwritten by the
    # next pixel's red: a byte-triple array written with word stores, many
    # times faster than numpy's copy of 3-byte items. The buffer has one
    # byte to spare for the last pixel's fourth byte.
    buffer = np.empty(3 * count + 1, np.uint8)
    words = np.ndarray((count,), np.uint32, buffer, 0, (3,))
    colours = np.empty(min(count, _BLOCK), np.uint32)
    for start in range(0, count, _BLOCK):
        end = min(count, start + _BLOCK)
        np.take(table, flat[start:end], out=colours[: end - start])
        words[start:end] = colours[: end - start]
    return buffer[: 3 * count].reshape(height, width, 3)


def load(path, page=1, max_pixels=None, libs=None, decode=True):
    """fltLoad of one page into arrays; raises Error. With decode=False the
    load stops at the first row: size, depth and palette without the
    decode (the rows are left None)."""
    libs = libs or _library.load()
    bitmap = _abi.BitmapDesc()
    if max_pixels is not None:
        bitmap.nMaxPixels = max_pixels
    bitmap.BitsPerPixel = 24  # any depth the load accepts on entry
    state = {"rows": None, "error": None, "peeked": False}
    # After the first row: base address, row stride, bytes per row, rows,
    # rows delivered. Kept in a list so that each row costs few look-ups.
    geometry = []
    memmove = ctypes.memmove

    def first_row(desc_address):
        desc = _abi.BitmapDesc.from_address(desc_address)
        bits = desc.BitsPerPixel
        width = desc.Width
        # Zeroed (lazily, by the system), so that no row can show old
        # memory even if one never came.
        if bits == 24:
            rows = np.zeros((desc.Height, width, 3), np.uint8)
            nbytes = 3 * width
        else:
            nbytes = (width * bits + 7) // 8
            rows = np.zeros((desc.Height, nbytes), np.uint8)
        state["rows"] = rows
        # The buffer holds at least the descriptor's BytesPerLine.
        geometry.extend([rows.ctypes.data, rows.strides[0], min(nbytes, desc.BytesPerLine), desc.Height, 0])

    def on_row(_context, desc_address, row, _flags, index, _count, _user):
        try:
            if not geometry:
                if not decode:
                    state["peeked"] = True
                    return _PEEKED
                first_row(desc_address)
            if not 0 <= index < geometry[3]:
                raise Error(None, "the module delivered row %d of %d" % (index, geometry[3]), path)
            memmove(geometry[0] + index * geometry[1], row, geometry[2])
            geometry[4] += 1
            return 1
        except BaseException as e:  # noqa: B902 - nothing may unwind into C
            state["error"] = e
            return _STOPPED

    callback = _abi.LoadCallback(on_row)
    request = _abi.LoadRequest()
    name = _encode(path)
    request.pszFileName = name
    request.pBitmap = ctypes.pointer(bitmap)
    request.pfnCallback = callback
    request.nPage = page
    request.nReadSize = READ_SIZE
    if os.path.isdir(name):
        raise status_error(_abi.ERR_FILE_OPEN, path, "Is a directory")
    try:
        status = libs.fltLoad(ctypes.byref(request))
        if state["error"] is not None:
            raise state["error"]
        if bitmap.nInitError != _abi.HOST_BITMAP_OK:
            # The host could not set the bitmap up (the module then ends
            # the load with ERR_NO_MEMORY): say why.
            raise _init_error(bitmap, path)
        if status != _abi.STATUS_OK and not (status == _PEEKED and state["peeked"]):
            raise_status(status, path)
        result = LoadedPage()
        result.width = bitmap.Width
        result.height = bitmap.Height
        result.bits_per_pixel = bitmap.BitsPerPixel
        result.dpi = (bitmap.XResolution, bitmap.YResolution)
        if bitmap.nInitError != _abi.HOST_BITMAP_OK:
            raise _init_error(bitmap, path)
        result.palette = _palette_of(bitmap, libs)
        result.rows = state["rows"]
        if decode and result.rows is None:  # a page of no rows comes through as none
            result.rows = _empty_rows(bitmap)
        delivered = geometry[4] if geometry else 0
        if decode and delivered != bitmap.Height:
            raise Error(None, "the module delivered %d of the page's %d rows" % (delivered, bitmap.Height), path)
        return result
    finally:
        libs.HostFreeBitmap(ctypes.byref(bitmap))


def _empty_rows(bitmap):
    if bitmap.BitsPerPixel == 24:
        return np.zeros((bitmap.Height, bitmap.Width, 3), np.uint8)
    return np.zeros((bitmap.Height, (bitmap.Width * bitmap.BitsPerPixel + 7) // 8), np.uint8)


def _init_error(bitmap, path):
    why = bitmap.nInitError
    if why == _abi.HOST_BITMAP_TOO_LARGE:
        limit = bitmap.nMaxPixels or (1 << 28)
        return Error(
            None,
            "the page is too large (over %d pixels; pass max_pixels to allow more)" % limit,
            path,
        )
    if why == _abi.HOST_BITMAP_NO_MEMORY:
        return Error(_abi.ERR_NO_MEMORY, "no memory for the page's pixels", path)
    return Error(None, "the page header gives no usable size (width %d)" % bitmap.Width, path)


def _palette_of(bitmap, libs):
    if bitmap.BitsPerPixel == 24 or not bitmap.hPalette:
        return None
    count = libs.HostPaletteCount(bitmap.hPalette)
    table = libs.HostPaletteTable(bitmap.hPalette)
    if count <= 0 or not table:
        return None
    bgr0 = np.ctypeslib.as_array(table, shape=(count, 4))
    return np.ascontiguousarray(bgr0[:, 2::-1])
