"""The module's and the host library's C records, as ctypes declares them.

Field order, widths and names follow include/pcxflt/filter.h and host.h;
the constants are theirs, and the row sizes are layout.h's. Every other
part of the package takes these from here (a test compiles the headers and
compares).

ctypes lays a Structure out under the platform's natural alignment, exactly
as the C compiler does, so pointer fields are pointer-sized on 64-bit
targets and the later fields move with them; the save request alone is
packed.
"""

import ctypes
from ctypes import POINTER, c_char, c_char_p, c_int32, c_uint8, c_uint32, c_void_p

c_uintptr = ctypes.c_size_t  # uintptr_t: the same width as size_t on Linux

# --- host.h ------------------------------------------------------------
STATUS_OK = 1
STATUS_NOT_PCX = 0
ERR_NO_MEMORY = -1
ERR_FILE_SEEK = -4
ERR_FILE_WRITE = -5
ERR_FILE_READ = -7
ERR_NO_FILE_NAME = -8
ERR_FILE_FORMAT = -9
ERR_FILE_OPEN = -10
ERR_FILE_CREATE = -14
ERR_BITS_PER_PIXEL = -27
ERR_PAGE_RANGE = -310
ERR_NOT_MULTIPAGE = -311

STATUS_NAMES = {
    STATUS_OK: "STATUS_OK",
    STATUS_NOT_PCX: "STATUS_NOT_PCX",
    ERR_NO_MEMORY: "ERR_NO_MEMORY",
    ERR_FILE_SEEK: "ERR_FILE_SEEK",
    ERR_FILE_WRITE: "ERR_FILE_WRITE",
    ERR_FILE_READ: "ERR_FILE_READ",
    ERR_NO_FILE_NAME: "ERR_NO_FILE_NAME",
    ERR_FILE_FORMAT: "ERR_FILE_FORMAT",
    ERR_FILE_OPEN: "ERR_FILE_OPEN",
    ERR_FILE_CREATE: "ERR_FILE_CREATE",
    ERR_BITS_PER_PIXEL: "ERR_BITS_PER_PIXEL",
    ERR_PAGE_RANGE: "ERR_PAGE_RANGE",
    ERR_NOT_MULTIPAGE: "ERR_NOT_MULTIPAGE",
}

FILE_PCX = 1

HOST_OPEN_BINARY = 0x8000
HOST_OPEN_READWRITE = 0x0002
HOST_OPEN_KEEP = 0x0008
HOST_OPEN_CREATE = 0x0100
HOST_OPEN_TRUNCATE = 0x0200
HOST_PERM_READ = 0x0100
HOST_PERM_READWRITE = 0x0080
HOST_SEEK_SET = 0
HOST_SEEK_END = 2

BITMAP_FLAG_SET_UP = 0x1
HOST_DEFAULT_MAX_PIXELS = 1 << 28

HOST_BITMAP_OK = 0
HOST_BITMAP_BAD_SIZE = 1
HOST_BITMAP_TOO_LARGE = 2
HOST_BITMAP_NO_MEMORY = 3

FILEINFO_COMPRESSION_SIZE = 20

# --- filter.h ----------------------------------------------------------
DCX_MAGIC = 0x3ADE68B1
DCX_MAX_PAGES = 1023
DCX_BLOCK_SIZE = 4100
SAVE_REPLACE = 0x400
SAVE_INSERT = 0x800
CONVERT_APPEND = 0x4
CONVERT_TRUECOLOR = 0x400
LOAD_ROW_FLAGS = 0x3
LOAD_FIRST_ROW = 0x4
LOAD_LAST_ROW = 0x8
INFO_COUNT_PAGES = 0x01
DELETE_LAST_PAGE = 0xFFFFFFFF

# Widths of the fields that numbers from Python end up in.
UINT32_MAX = 0xFFFFFFFF
INT32_MAX = 0x7FFFFFFF


# --- layout.h ----------------------------------------------------------
def row_data_bytes(width, bits_per_pixel):
    """pcxflt_row_data_bytes: bytes of pixel data in one row, without the
    row's padding; 0 for a width or depth of 0 or below."""
    if width <= 0 or bits_per_pixel <= 0:
        return 0
    return (width * bits_per_pixel + 7) // 8


def row_stride(width, bits_per_pixel):
    """pcxflt_row_stride: bytes of one stored bitmap row, rounded up to
    whole 32-bit words; 0 for a width or depth of 0 or below."""
    if width <= 0 or bits_per_pixel <= 0:
        return 0
    return (width * bits_per_pixel + 31) // 32 * 4


class BitmapDesc(ctypes.Structure):
    _fields_ = [
        ("reserved00", c_uint8 * 8),
        ("Width", c_int32),
        ("Height", c_int32),
        ("BitsPerPixel", c_int32),
        ("BytesPerLine", c_int32),
        ("reserved18", c_uint8 * 8),
        ("Flags", c_int32),
        ("nColors", c_int32),
        ("hPalette", c_void_p),
        ("ViewPerspective", c_int32),
        ("Order", c_int32),
        ("reserved34", c_uint8 * 16),
        ("XResolution", c_int32),
        ("YResolution", c_int32),
        # the host library's own fields
        ("pBits", POINTER(c_uint8)),
        ("nMaxPixels", c_uint32),
        ("nInitError", c_int32),
    ]


class FileInfo(ctypes.Structure):
    _fields_ = [
        ("Format", c_int32),
        ("reserved04", c_uint8 * 16),
        ("Width", c_int32),
        ("Height", c_int32),
        ("BitsPerPixel", c_int32),
        ("reserved20", c_uint8 * 4),
        ("SizeMem", c_uint32),
        ("Compression", c_char * 20),
        ("Reserved3C", c_int32),
        ("Reserved40", c_int32),
        ("PageNumber", c_int32),
        ("TotalPages", c_int32),
        ("XResolution", c_int32),
        ("YResolution", c_int32),
    ]


class InfoOptions(ctypes.Structure):
    _fields_ = [("reserved000", c_uint8 * 0x47C), ("Flags", c_uint8)]


class InfoRequest(ctypes.Structure):
    _fields_ = [
        ("reserved00", c_uint8 * 4),
        ("hFile", c_int32),
        ("pFileInfo", POINTER(FileInfo)),
        ("reserved0C", c_uint8 * 20),
        ("nPage", c_uint32),
        ("reserved24", c_uint8 * 4),
        ("pOptions", POINTER(InfoOptions)),
    ]


# The bitmap argument is a BitmapDesc*; declared as a plain address, since
# ctypes would otherwise build a pointer object on every row.
LoadCallback = ctypes.CFUNCTYPE(c_int32, c_uintptr, c_void_p, c_void_p, c_int32, c_int32, c_int32, c_uintptr)


class LoadRequest(ctypes.Structure):
    _fields_ = [
        ("pszFileName", c_char_p),
        ("pBitmap", POINTER(BitmapDesc)),
        ("pfnCallback", LoadCallback),
        ("pUserData", c_uintptr),
        ("reserved10", c_uint8 * 20),
        ("nPage", c_uint32),
        ("reserved28", c_uint8 * 12),
        ("nReadSize", c_int32),
        ("reserved38", c_uint8 * 32),
        ("pCallbackContext", c_uintptr),
    ]


class ConvertOptionsRec(ctypes.Structure):
    _fields_ = [("Flags", c_uint32)]


class PaletteRecord(ctypes.Structure):
    _fields_ = [("reserved00", c_uint8 * 8), ("Entries", (c_uint8 * 4) * 256)]


InfoProcFn = ctypes.CFUNCTYPE(c_int32, c_char_p, POINTER(FileInfo), c_int32, c_int32)
# The conversion procedures are never called from Python: their addresses
# come from libpcxhost and go into the request unchanged.
BeginConvertProcFn = c_void_p
EndConvertProcFn = c_void_p
ConvertRowsProcFn = c_void_p


class SaveRequest(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("pszFileName", c_char_p),
        ("pBitmap", POINTER(BitmapDesc)),
        ("nBitsPerPixel", c_int32),
        ("reserved00C", c_uint8 * 4),
        ("ConvertOptions", ConvertOptionsRec),
        ("ConvertParam1", c_uintptr),
        ("ConvertParam2", c_uintptr),
        ("reserved01C", c_uint8 * 28),
        ("SaveFlags", c_uint32),
        ("reserved03C", c_uint8 * 4),
        ("nPage", c_int32),
        ("reserved044", c_uint8 * 0x547),
        ("InfoProc", InfoProcFn),
        ("BeginConvertProc", BeginConvertProcFn),
        ("EndConvertProc", EndConvertProcFn),
        ("ConvertRowsProc", ConvertRowsProcFn),
    ]


class DeleteRequest(ctypes.Structure):
    _fields_ = [("pszFileName", c_char_p), ("nPage", c_uint32)]


def status_name(status):
    return STATUS_NAMES.get(status, "status %d" % status)
