"""Reading pages: the file held open, the page described, and fltLoad into
the array that the call returns.

A file is opened once, without blocking (a FIFO or a device must not hang
the caller) and only if it is a regular file; the module and the conversion
library then read that same file through /proc/self/fd, so a name that is
replaced meanwhile cannot give them another file than the one checked.

Before anything of a page's size is allocated, the page report of the
conversion library says whether the page's data completes every row: a page
without one complete row is no image, and a page cut later is an error unless
the caller is lenient. The pixel limit applies to the array the call returns,
which is the only allocation of the page's size: the load's descriptor is set
up here without pixel storage (the module hands every row to the callback),
and indexed rows are expanded in blocks of a bounded size.

The module hands every row to the callback, first stored row first, in the
file's layout: indices packed from the most significant bit at 1, 2, 4 or 8
bits, or red, green, blue triples at 24 bits.
"""

import ctypes
import os
import stat
import warnings

import numpy as np

from . import _abi, _library
from ._errors import ConversionWarning, Error, TruncatedError, status_error

# Input block of the decoder: large enough that the file is read in few
# calls, small enough to stay in cache.
READ_SIZE = 1 << 16
_OPEN_READ = _abi.HOST_OPEN_BINARY
_PERM_READ = _abi.HOST_PERM_READ

# A callback result that is no status of the module: "stopped by Python".
_STOPPED = -0x7FFF
_PEEKED = -0x7FFE

# Pixels of one block of rows expanded at a time (indices unpacked, colours
# looked up): what a call holds beside the array it returns stays near
# 8 bytes a pixel of one block, whatever the page's size.
_BLOCK_PIXELS = 1 << 20

# Depth of the rows the module delivers for a page of four 8-bit planes:
# its first three planes as colour; the fourth (alpha) comes from the
# conversion library.
_ALPHA_PAGE_BITS = 32
_COLOUR_BITS = 24


def describe_file_problem(path):
    """Why the file cannot be opened, from the system: the errno reason."""
    try:
        if os.path.isdir(path):
            return "Is a directory"
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        os.close(fd)
    except OSError as e:
        return e.strerror
    return None


def raise_status(status, path):
    detail = None
    if status in (_abi.ERR_FILE_OPEN, _abi.ERR_FILE_CREATE):
        detail = describe_file_problem(path)
    raise status_error(status, path, detail)


def _encode(path):
    return os.fsencode(os.fspath(path))


# --- the file -----------------------------------------------------------


class HeldFile:
    """A regular file open for reading; `name` is what the module and the
    conversion library open to read this same file, `path` what messages
    name."""

    __slots__ = ("path", "name", "fd")

    def __init__(self, path, fd=None):
        """Opens `path`, or with `fd` takes over that descriptor (closing it
        if it is refused); `path` is then only what messages call it."""
        self.path = path
        opened = fd is None
        if opened:
            try:
                fd = os.open(_encode(path), os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
            except OSError as e:
                raise status_error(_abi.ERR_FILE_OPEN, path, e.strerror) from None
        try:
            held = os.fstat(fd)
        except OSError as e:
            os.close(fd)
            raise status_error(_abi.ERR_FILE_OPEN, path, e.strerror) from None
        if not stat.S_ISREG(held.st_mode):
            os.close(fd)
            why = "Is a directory" if stat.S_ISDIR(held.st_mode) else "not a regular file"
            raise status_error(_abi.ERR_FILE_OPEN, path, why)
        self.fd = fd
        by_fd = "/proc/self/fd/%d" % fd
        if os.path.exists(by_fd):
            self.name = os.fsencode(by_fd)
        elif opened:
            # Without /proc the name is all there is: the file was still
            # checked, only a replacement in between goes unnoticed.
            self.name = _encode(path)
        else:
            os.close(fd)
            raise Error(None, "reading a file by its descriptor needs /proc/self/fd", path)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


# --- describing pages ---------------------------------------------------


def _info_status(name, page, libs):
    """fltInfo of one page of the file the module opens by `name`, with the
    page count: (status, FileInfo)."""
    handle = libs.HostOpen(name, _OPEN_READ, _PERM_READ)
    if handle < 0:
        return _abi.ERR_FILE_OPEN, None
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
    return status, info


class PageDescription:
    """One page as a read sees it before decoding: size, depth, resolution,
    the page count, and where its data ends.

    bits_per_pixel: the page's depth (32 for four 8-bit planes, whose first
    three the module delivers as 24-bit colour); first_row_without_data:
    the first row (from 0) that the data does not complete, or None;
    first_column_without_data: the first column (from 0) that the plane
    lines are too short to hold (BytesPerLine too small for the width), or
    None."""

    __slots__ = (
        "number",
        "total",
        "width",
        "height",
        "bits_per_pixel",
        "dpi",
        "first_row_without_data",
        "first_column_without_data",
    )

    @property
    def has_alpha(self):
        return self.bits_per_pixel == _ALPHA_PAGE_BITS

    @property
    def row_bits(self):
        """The depth of the rows the module delivers."""
        return _COLOUR_BITS if self.has_alpha else self.bits_per_pixel

    @property
    def indexed(self):
        return self.row_bits < _COLOUR_BITS


def _page_report(path):
    """The conversion library's report of the file's pages, as `pcxtool info
    --json` gives it: the file's entry, a dict with "format", "page_count"
    and "pages" (one dict a page: "width", "height", "bits_per_pixel",
    "x_dpi", "y_dpi", "first_row_without_data" and more, or "error"), or
    with "error" when the file cannot be described. `path` is what the
    library opens; the rule of where a page's data ends is the library's."""
    from . import _convert_lib

    lib = _convert_lib.load()
    _status, document, records = lib.info_json(path)
    if document is None:
        why = "; ".join(r.text for r in records if r.kind == _convert_lib.MSG_ERROR)
        raise Error(None, "the conversion library gave no report: %s" % (why or "no reason given"), path)
    return document["files"][0]


def read_alpha(held, page, buffer, offset, stride, max_pixels=None):
    """The fourth plane of a page of four 8-bit planes, from the conversion
    library, into `buffer` (a uint8 array) from byte `offset`, rows `stride`
    bytes apart; the library checks the page against the same pixel limit."""
    from . import _convert_lib

    lib = _convert_lib.load()
    call = lib.call()
    if max_pixels is not None:
        call.options.maxPixels = max_pixels
    out = ctypes.cast(buffer.ctypes.data + offset, ctypes.POINTER(ctypes.c_uint8))
    status = lib.pcxconv_read_alpha(lib.context, held.name, page, out, stride, ctypes.byref(call.options))
    if status != _convert_lib.OK:
        why = "; ".join(r.text for r in call.of_kind(_convert_lib.MSG_ERROR))
        raise Error(None, "page %d: the alpha plane cannot be read: %s" % (page, why or "status %d" % status), held.path)


def _refusal(held, number, why, libs):
    """The Error of a file or page that the report cannot describe, with
    the module's status for it where the module has one."""
    status, _ = _info_status(held.name, number, libs)
    if status == _abi.STATUS_OK:
        return Error(None, why, held.path)
    return status_error(status, held.path, why)


def _no_image(report):
    """The report's refusal is that the data does not complete the first
    row, or that the plane lines hold no pixel: a TruncatedError when the
    page is read, not a page that cannot be described."""
    missing = report.get("missing_columns", 0)
    return report.get("first_row_without_data") == 0 or (missing > 0 and missing >= report.get("width", 0))


def _description(held, entry, report, libs):
    if "error" in report and not ("width" in report and _no_image(report)):
        raise _refusal(held, report["page"], "page %d: %s" % (report["page"], report["error"]), libs)
    desc = PageDescription()
    desc.number = report["page"]
    desc.total = entry["page_count"]
    desc.width = report["width"]
    desc.height = report["height"]
    desc.bits_per_pixel = report["bits_per_pixel"]
    desc.dpi = (report["x_dpi"], report["y_dpi"]) if "x_dpi" in report else None
    desc.first_row_without_data = report["first_row_without_data"]
    missing = report.get("missing_columns", 0)
    desc.first_column_without_data = desc.width - missing if missing > 0 else None
    if desc.width < 1 or desc.height < 1:
        raise status_error(
            _abi.ERR_FILE_FORMAT,
            held.path,
            "page %d: its header gives no usable size (%d x %d)" % (desc.number, desc.width, desc.height),
        )
    if desc.dpi is None:
        # The report gives the module's probe, which does not describe
        # every page it loads (four 8-bit planes): the load sets the
        # resolution from the header before the first row.
        desc.dpi = peek(held, desc, libs)[1]
    return desc


def _file_entry(held, libs):
    entry = _page_report(held.name)
    if "error" in entry:
        raise _refusal(held, 1, entry["error"], libs)
    return entry


def describe(held, page, libs=None):
    """The description of page `page` (from 1, or "last") of the held file;
    raises Error (ERR_PAGE_RANGE for a page the file does not hold)."""
    libs = libs or _library.load()
    page = check_page_number(page)
    entry = _file_entry(held, libs)
    total = entry["page_count"]
    if page == "last":
        page = total
    if page > total:
        raise Error(
            _abi.ERR_PAGE_RANGE,
            "no page %d: the file holds %d page%s" % (page, total, "" if total == 1 else "s"),
            held.path,
        )
    return _description(held, entry, entry["pages"][page - 1], libs)


def describe_all(held, libs=None):
    """The descriptions of every page of the held file; raises Error for
    the first page that cannot be described."""
    libs = libs or _library.load()
    entry = _file_entry(held, libs)
    return [_description(held, entry, report, libs) for report in entry["pages"]]


def check_page_number(page):
    """A page from 1 to DCX_MAX_PAGES, or "last" (-1 too, as the edits take
    it), checked as every page number of the package is, before it could
    wrap in a 32-bit field; ValueError otherwise."""
    from . import _convert, _convert_lib

    number = _convert.page_number(page, "page", last=True)
    return "last" if number == _convert_lib.LAST_PAGE else number


def check_max_pixels(max_pixels):
    """None (the host's default limit, 2**28) or a pixel count, checked as
    pcxflt.convert checks it: 0 would silently mean the default."""
    from . import _convert, _save

    if max_pixels is None:
        return None
    return _save._whole(max_pixels, 1, _convert.MAX_PIXELS, "max_pixels")


# --- decoding -----------------------------------------------------------

# What a read returns: the colours (H x W x 3, or H x W x 4 with alpha),
# the palette indices (H x W), or the rows as the module packs them
# (H x bytes of a row: the 1-bit rows that Pillow takes as they are).
RGB = "rgb"
INDICES = "indices"
PACKED = "packed"


def _pixel_limit(max_pixels):
    return _abi.HOST_DEFAULT_MAX_PIXELS if max_pixels is None else max_pixels


def check_size(held, desc, max_pixels):
    """The page's pixels against the limit, before anything is allocated."""
    limit = _pixel_limit(max_pixels)
    if desc.width * desc.height > limit:
        raise Error(
            None,
            "page %d is too large: %d x %d pixels, over the limit of %d (pass max_pixels to allow more)"
            % (desc.number, desc.width, desc.height, limit),
            held.path,
        )


def check_data(held, desc, lenient):
    """Cut data and plane lines too short for the width: a TruncatedError,
    or with `lenient` the ConversionWarning to issue once the page is known
    to fit (None for a complete page). A page without one complete row, or
    whose lines hold no pixel, is no image, lenient or not."""
    row, column = desc.first_row_without_data, desc.first_column_without_data
    if row is None and column is None:
        return None
    where = "page %d of %d" % (desc.number, desc.total)
    if row == 0 or column == 0:
        why = ("its data ends before the first of its %d rows is complete" % desc.height if row == 0
               else "its plane lines hold none of its %d columns" % desc.width)
        raise TruncatedError("%s is cut short: %s, so there is no image to show" % (where, why),
                             held.path, desc.number, 0, column)
    damage = []
    if row is not None:
        damage.append("its data ends in row %d of %d (rows from index %d on have no data)"
                      % (row + 1, desc.height, row))
    if column is not None:
        damage.append("its plane lines hold %d of its %d columns (columns from index %d on have no data)"
                      % (column, desc.width, column))
    damage = " and ".join(damage)
    first_row = 0 if column is not None else row
    if not lenient:
        raise TruncatedError(
            "%s is cut short: %s; pass lenient=True to read it with what has no data zero" % (where, damage),
            held.path, desc.number, first_row, column)
    return ConversionWarning(
        "%s: %s is cut short: %s; read with what has no data zero" % (held.path, where, damage),
        held.path, desc.number, first_row, column)


def read_page(held, desc, target, max_pixels=None, lenient=False, stacklevel=2, warn=True):
    """The page as `target` asks (RGB, INDICES, PACKED), after the checks
    that come before any allocation of its size: the pixel limit, then the
    data. A lenient read of cut data issues a ConversionWarning (unless
    `warn` is false), `stacklevel` being the caller's distance from the
    user's call."""
    if target != RGB and not desc.indexed:
        raise ValueError("a %d-bit page has no palette indices" % desc.bits_per_pixel)
    check_size(held, desc, max_pixels)
    warning = check_data(held, desc, lenient)
    if warning is not None and warn:
        warnings.warn(warning, stacklevel=stacklevel + 1)
    return decode(held, desc, target, max_pixels=max_pixels)


def _palette_from(handle, libs):
    if not handle:
        return None
    count = libs.HostPaletteCount(handle)
    table = libs.HostPaletteTable(handle)
    if count <= 0 or not table:
        return None
    bgr0 = np.ctypeslib.as_array(table, shape=(count, 4))
    return np.ascontiguousarray(bgr0[:, 2::-1])


def _colour_table(palette):
    """Each index's colour as one little-endian word (red lowest); indices
    past the palette's last entry show black, as the host's colour tables
    (zero after the last entry) show them."""
    table = np.zeros(256, np.uint32)
    if palette is not None:
        entries = np.asarray(palette, np.uint32)[:256]
        table[: len(entries)] = entries[:, 0] | entries[:, 1] << 8 | entries[:, 2] << 16
    return table


def unpack_indices(packed, bits, width):
    """One byte a pixel from rows packed at `bits` from the most significant
    bit."""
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


# Pixels of one step of the colour look-up: their 4-byte colours (1 MiB)
# stay in the cache between the look-up and the store.
_COLOUR_STEP = 1 << 18


def _store_colours(table, indices, buffer, offset, colours):
    """The colours of `indices` (one block of rows) into `buffer` from byte
    `offset`, three bytes a pixel, looked up `_COLOUR_STEP` pixels at a time
    into `colours` (a uint32 array of that size). Each colour is stored as a
    4-byte word at byte 3 x i, in ascending order, so each store's fourth
    byte is overwritten by the next pixel's red: a byte-triple array written
    with word stores, many times faster than numpy's copy of 3-byte items.
    The buffer has one byte to spare after the last pixel for the last
    store."""
    flat = np.ascontiguousarray(indices).reshape(-1)
    count = flat.size
    words = np.ndarray((count,), np.uint32, buffer, offset, (3,))
    for start in range(0, count, _COLOUR_STEP):
        end = min(count, start + _COLOUR_STEP)
        np.take(table, flat[start:end], out=colours[: end - start])
        words[start:end] = colours[: end - start]


class _Decode:
    """The callback of one fltLoad and the array it fills.

    Rows the page delivers as the result wants them (24-bit colours, 8-bit
    indices, packed rows) are copied straight into the result; others
    (indices to unpack, colours to look up, alpha to interleave) gather in a
    block of rows that is expanded into the result when full."""

    def __init__(self, held, desc, target, libs, peek=False, max_pixels=None):
        self.held = held
        self.max_pixels = max_pixels
        self.desc = desc
        self.target = target
        self.libs = libs
        self.peek = peek
        self.peeked = False
        self.dpi = None
        self.error = None
        self.palette = None
        self.result = None
        self.delivered = 0
        self.row_bytes = _abi.row_data_bytes(desc.width, desc.row_bits)
        self.alpha = None
        self.callback = _abi.LoadCallback(self._on_row)

    # -- setting up at the first row: the page passed the module's checks

    def _first_row(self, desc_address):
        desc, target = self.desc, self.target
        height, width = desc.height, desc.width
        if desc.indexed:
            handle = _abi.BitmapDesc.from_address(desc_address).hPalette
            self.palette = _palette_from(handle, self.libs)
        # Not zeroed: every row is written whole before the array is
        # returned, and a load that delivers fewer rows raises (decode).
        self.block = None
        if target == RGB and not desc.indexed:
            channels = 4 if desc.has_alpha else 3
            self.buffer = np.empty(channels * height * width, np.uint8)
            self.result = self.buffer.reshape(height, width, channels)
            if desc.has_alpha:
                self._read_alpha()
                self._start_block(self._flush_alpha)
            else:
                self._direct(3 * width)
        elif target == RGB:
            self.table = _colour_table(self.palette)
            self.colours = np.empty(min(_COLOUR_STEP, height * width), np.uint32)
            self.buffer = np.empty(3 * height * width + 1, np.uint8)
            self.result = self.buffer[: 3 * height * width].reshape(height, width, 3)
            self._start_block(self._flush_colours)
        elif target == INDICES:
            self.result = np.empty((height, width), np.uint8)
            if desc.row_bits == 8:
                self._direct(width)
            else:
                self._start_block(self._flush_indices)
        else:
            self.result = np.empty((height, self.row_bytes), np.uint8)
            self._direct(self.row_bytes)

    def _direct(self, nbytes):
        self.base = self.result.ctypes.data
        self.stride = nbytes

    def _start_block(self, flush):
        rows = max(1, min(self.desc.height, _BLOCK_PIXELS // max(1, self.desc.width)))
        self.block = np.empty((rows, self.row_bytes), np.uint8)
        self.base = self.block.ctypes.data
        self.stride = self.row_bytes
        self.flush = flush
        self.block_start = 0

    # -- the callback

    def _on_row(self, _context, desc_address, row, _flags, index, _count, _user):
        try:
            if self.result is None:
                if self.peek:
                    self.peeked = True
                    bitmap = _abi.BitmapDesc.from_address(desc_address)
                    self.dpi = (bitmap.XResolution, bitmap.YResolution)
                    if self.desc.indexed:
                        self.palette = _palette_from(bitmap.hPalette, self.libs)
                    return _PEEKED
                try:
                    self._first_row(desc_address)
                except MemoryError:
                    raise Error(
                        _abi.ERR_NO_MEMORY,
                        "no memory for the %d x %d pixels of page %d" % (self.desc.width, self.desc.height, self.desc.number),
                        self.held.path,
                    ) from None
            if index != self.delivered or index >= self.desc.height:
                raise Error(None, "the module delivered row %d where row %d was due" % (index, self.delivered),
                            self.held.path)
            if self.block is None:
                ctypes.memmove(self.base + index * self.stride, row, self.stride)
            else:
                k = index - self.block_start
                ctypes.memmove(self.base + k * self.stride, row, self.stride)
                if k + 1 == len(self.block) or index + 1 == self.desc.height:
                    self.flush(self.block_start, index + 1)
                    self.block_start = index + 1
            self.delivered += 1
            return 1
        except BaseException as e:  # noqa: B902 - nothing may unwind into C
            self.error = e
            return _STOPPED

    # -- expanding a block of rows [start, end)

    def _flush_indices(self, start, end):
        packed = self.block[: end - start]
        self.result[start:end] = unpack_indices(packed, self.desc.row_bits, self.desc.width)

    def _flush_colours(self, start, end):
        packed = self.block[: end - start]
        indices = unpack_indices(packed, self.desc.row_bits, self.desc.width)
        _store_colours(self.table, indices, self.buffer, 3 * start * self.desc.width, self.colours)

    def _read_alpha(self):
        """The fourth plane, from the conversion library, into the last
        quarter of the result's buffer (rows of width bytes): rows are
        interleaved into place from the top, and writing row y's colours and
        alpha never reaches the alpha of a row after y."""
        width, height = self.desc.width, self.desc.height
        offset = 3 * width * height
        read_alpha(self.held, self.desc.number, self.buffer, offset, width, self.max_pixels)
        self.alpha = self.buffer[offset:].reshape(height, width)

    def _flush_alpha(self, start, end):
        colours = self.block[: end - start].reshape(end - start, self.desc.width, 3)
        alpha = self.alpha[start:end].copy()
        self.result[start:end, :, :3] = colours
        self.result[start:end, :, 3] = alpha


def decode(held, desc, target, libs=None, max_pixels=None):
    """fltLoad of the described page into a new array of `target`'s kind;
    raises Error. The descriptor is set up here, without pixel storage: the
    callback copies every row into the array it allocates at the first
    row, once the module has accepted the page."""
    libs = libs or _library.load()
    work = _Decode(held, desc, target, libs, max_pixels=max_pixels)
    _run_load(held, desc, work, libs)
    if work.result is None or work.delivered != desc.height:
        raise Error(None, "the module delivered %d of the page's %d rows" % (work.delivered, desc.height), held.path)
    return work.result


def peek(held, desc, libs=None):
    """(palette, dpi) of the page without decoding it: the load stops at
    the first row. The palette is N x 3 (red, green, blue), None for a page
    of colours."""
    libs = libs or _library.load()
    work = _Decode(held, desc, None, libs, peek=True)
    _run_load(held, desc, work, libs)
    return work.palette, work.dpi


def peek_palette(held, desc, libs=None):
    return peek(held, desc, libs)[0] if desc.indexed else None


def _run_load(held, desc, work, libs):
    bitmap = _abi.BitmapDesc()
    bitmap.Width = desc.width
    bitmap.Height = desc.height
    bitmap.BitsPerPixel = desc.row_bits
    bitmap.BytesPerLine = _abi.row_stride(desc.width, desc.row_bits)
    bitmap.Flags = _abi.BITMAP_FLAG_SET_UP
    request = _abi.LoadRequest()
    request.pszFileName = held.name
    request.pBitmap = ctypes.pointer(bitmap)
    request.pfnCallback = work.callback
    request.nPage = desc.number
    request.nReadSize = READ_SIZE
    try:
        status = libs.fltLoad(ctypes.byref(request))
        if work.error is not None:
            raise work.error
        if status != _abi.STATUS_OK and not (status == _PEEKED and work.peeked):
            raise_status(status, held.path)
    finally:
        libs.HostFreeBitmap(ctypes.byref(bitmap))
