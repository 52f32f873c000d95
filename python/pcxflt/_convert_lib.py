"""libpcxconvert.so, the conversion library, through ctypes: its records and
constants as include/pcxflt/convert.h declares them, where it is found, and
one call's messages collected as records.

Where the library is looked for, first match wins:
  1. PCXFLT_CONVERT_LIBRARY, the library's path: it must load;
  2. beside the module the package uses (pcxflt._library): in its
     directory, one up (the installed layout, <libdir>/pcxflt/libpcxflt.so
     beside <libdir>/libpcxconvert.so), or in convert/ below it (the build
     tree, build/*/src/convert/);
  3. the soname, wherever the dynamic loader finds it.
The library is given the package's module path, so that both read pages
through the same module.
"""

import ctypes
import json
import os
import threading
from ctypes import POINTER, c_char_p, c_int32, c_int64, c_size_t, c_uint32, c_uint64, c_uint8, c_void_p

from . import _library
from ._errors import Error

LIBRARY_NAME = "libpcxconvert.so"
SONAME = "libpcxconvert.so.0"

# Statuses: pcxtool's exit codes, and cancellation.
OK = 0
FAILED = 1
BAD_ARGUMENTS = 2
CANCELLED = 3

# Message kinds.
MSG_ERROR = 0
MSG_CUT_DATA = 1
MSG_PLANE_NOT_READ = 2
MSG_ALPHA_COMPOSITED = 3
MSG_COLOURS_REDUCED = 4
MSG_NOTE = 5
MSG_DETAIL = 6
MSG_OUTPUT = 7
MSG_DONE = 8

DITHER_FLOYD_STEINBERG = 0
DITHER_NONE = 1

PIXELS_INDEX1 = 1
PIXELS_INDEX8 = 2
PIXELS_GREY8 = 3
PIXELS_RGB24 = 4
PIXELS_RGBA32 = 5

APPEND = 0
INSERT = 1
REPLACE = 2
LAST_PAGE = 0xFFFFFFFF


class Message(ctypes.Structure):
    _fields_ = [
        ("kind", c_int32),
        ("page", c_uint32),
        ("row", c_int64),
        ("file", c_char_p),
        ("text", c_char_p),
    ]


MessageFn = ctypes.CFUNCTYPE(None, c_void_p, POINTER(Message))
ProgressFn = ctypes.CFUNCTYPE(c_int32, c_void_p, c_char_p, c_int64, c_int64)


class Options(ctypes.Structure):
    _fields_ = [
        ("size", c_uint32),
        ("page", c_uint32),
        ("depth", c_int32),
        ("dither", c_int32),
        ("twoColours", c_int32),
        ("xDpi", c_int32),
        ("yDpi", c_int32),
        ("pngLevel", c_int32),
        ("maxPixels", c_uint64),
        ("threads", c_uint32),
        ("jobs", c_uint32),
        ("noClobber", c_int32),
        ("lenient", c_int32),
        ("verbose", c_int32),
        ("reserved", c_int32),
        ("to", c_char_p),
        ("outdir", c_char_p),
        ("onMessage", MessageFn),
        ("messageUser", c_void_p),
        ("onProgress", ProgressFn),
        ("progressUser", c_void_p),
    ]


class Image(ctypes.Structure):
    _fields_ = [
        ("width", c_int32),
        ("height", c_int32),
        ("format", c_int32),
        ("xDpi", c_int32),
        ("yDpi", c_int32),
        ("paletteSize", c_uint32),
        ("pixels", POINTER(c_uint8)),
        ("stride", c_size_t),
        ("palette", POINTER(c_uint8)),
        ("name", c_char_p),
    ]


class Record:
    """One message of a call, its strings decoded."""

    __slots__ = ("kind", "page", "row", "file", "text")

    def __init__(self, kind, page, row, file, text):
        self.kind = kind
        self.page = page
        self.row = row
        self.file = file
        self.text = text

    def __repr__(self):
        return "Record(%d, %r)" % (self.kind, self.text)


def _decode(raw):
    return os.fsdecode(raw) if raw else ""


class Call:
    """The options of one call, and the messages it delivered."""

    def __init__(self, lib, progress=None):
        self.records = []
        self.options = Options()
        lib.pcxconv_init_options(ctypes.byref(self.options))
        self._keep = []  # what the options point to, alive for the call

        def on_message(_user, message):
            m = message.contents
            self.records.append(Record(m.kind, m.page, m.row, _decode(m.file), _decode(m.text)))

        self._on_message = MessageFn(on_message)
        self.options.onMessage = self._on_message
        if progress is not None:

            def on_progress(_user, label, done, total):
                try:
                    return 0 if progress(_decode(label), done, total) is False else 1
                except BaseException:  # noqa: BLE001 - nothing may cross into C
                    return 0

            self._on_progress = ProgressFn(on_progress)
            self.options.onProgress = self._on_progress

    def text(self, value):
        """A C string for an option, kept alive with the call."""
        raw = os.fsencode(value)
        self._keep.append(raw)
        return raw

    def of_kind(self, *kinds):
        return [r for r in self.records if r.kind in kinds]


class ConvertLibrary:
    """The loaded library, its prototypes, and a context over the package's module."""

    def __init__(self, path, cdll, module_path):
        self.path = path
        self.cdll = cdll
        O = POINTER(Options)
        proto = [
            ("pcxconv_init_options", None, [O]),
            ("pcxconv_open", c_int32, [c_char_p, O, POINTER(c_void_p)]),
            ("pcxconv_close", None, [c_void_p]),
            ("pcxconv_module_path", c_char_p, [c_void_p]),
            ("pcxconv_version", c_char_p, []),
            ("pcxconv_output_types", c_char_p, []),
            ("pcxconv_free", None, [c_void_p]),
            ("pcxconv_convert", c_int32, [c_void_p, POINTER(c_char_p), c_size_t, c_char_p, O]),
            ("pcxconv_write_images", c_int32, [c_void_p, POINTER(Image), c_size_t, c_char_p, O]),
            ("pcxconv_write_image", c_int32, [c_void_p, POINTER(Image), c_char_p, O]),
            ("pcxconv_output_names", c_int32, [c_void_p, c_char_p, O, POINTER(c_void_p)]),
            (
                "pcxconv_add_page",
                c_int32,
                [c_void_p, c_char_p, c_int32, c_uint32, c_char_p, POINTER(Image), c_int32, O],
            ),
            ("pcxconv_delete_page", c_int32, [c_void_p, c_char_p, c_uint32, c_int32, O]),
            ("pcxconv_compact", c_int32, [c_void_p, c_char_p, O]),
            ("pcxconv_info_json", c_int32, [c_void_p, c_char_p, O, POINTER(c_void_p)]),
            (
                "pcxconv_read_alpha",
                c_int32,
                [c_void_p, c_char_p, c_uint32, POINTER(c_uint8), c_size_t, O],
            ),
        ]
        for name, restype, argtypes in proto:
            try:
                fn = getattr(cdll, name)
            except AttributeError:
                raise Error(None, "%s does not export %s: it is older than this package" % (path, name)) from None
            fn.restype = restype
            fn.argtypes = argtypes
            setattr(self, name, fn)
        call = Call(self)
        context = c_void_p()
        status = self.pcxconv_open(os.fsencode(module_path), ctypes.byref(call.options), ctypes.byref(context))
        if status != OK or not context.value:
            reason = "; ".join(r.text for r in call.of_kind(MSG_ERROR)) or "status %d" % status
            raise Error(None, "the conversion library %s cannot load the module: %s" % (path, reason))
        self.context = context
        self.module_path = _decode(self.pcxconv_module_path(context))

    def call(self, progress=None):
        return Call(self, progress)

    def take_string(self, pointer):
        """The text of a buffer the library returned, released."""
        if not pointer.value:
            return None
        try:
            return ctypes.string_at(pointer.value).decode("utf-8", "surrogateescape")
        finally:
            self.pcxconv_free(pointer)

    def info_json(self, path):
        """(status, the document as a dict or None, the call's records) of
        `pcxtool info --json PATH`."""
        call = self.call()
        out = c_void_p()
        status = self.pcxconv_info_json(self.context, os.fsencode(os.fspath(path)), ctypes.byref(call.options), ctypes.byref(out))
        text = self.take_string(out)
        return status, (json.loads(text) if text else None), call.records


_lock = threading.Lock()
_loaded = None


def _candidates(module_path):
    here = os.path.dirname(os.path.realpath(module_path))
    for directory in (here, os.path.dirname(here), os.path.join(here, "convert")):
        yield os.path.join(directory, LIBRARY_NAME)


def load():
    """The conversion library, loaded on first use."""
    global _loaded
    with _lock:
        if _loaded is not None:
            return _loaded
        module_path = _library.load().module_path
        explicit = os.environ.get("PCXFLT_CONVERT_LIBRARY")
        if explicit:
            try:
                cdll = ctypes.CDLL(explicit, mode=ctypes.RTLD_LOCAL)
            except OSError as e:
                raise Error(None, "cannot load the conversion library %s (from PCXFLT_CONVERT_LIBRARY): %s" % (explicit, e)) from None
            _loaded = ConvertLibrary(explicit, cdll, module_path)
            return _loaded
        tried = []
        for path in _candidates(module_path):
            if not os.path.exists(path):
                continue
            try:
                _loaded = ConvertLibrary(path, ctypes.CDLL(path, mode=ctypes.RTLD_LOCAL), module_path)
                return _loaded
            except OSError as e:
                tried.append("%s: %s" % (path, e))
        try:
            _loaded = ConvertLibrary(SONAME, ctypes.CDLL(SONAME, mode=ctypes.RTLD_LOCAL), module_path)
            return _loaded
        except OSError as e:
            tried.append("%s: %s" % (SONAME, e))
        raise Error(
            None,
            "cannot find the conversion library (%s) beside the module %s: set PCXFLT_CONVERT_LIBRARY "
            "to its path, or install or build it beside the module%s"
            % (LIBRARY_NAME, module_path, "".join("\n  " + t for t in tried)),
        )


def output_types():
    """The words of the output types the library writes ("png", ..., "pdf",
    "tif", "tiff"), from its one table of them."""
    return tuple(load().pcxconv_output_types().decode("ascii").split())
