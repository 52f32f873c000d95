"""Converting, writing and editing through the conversion library: the same
code as `pcxtool convert` and `pcxtool pages`, so the same bytes.

Options are named as pcxtool's: page, depth, dither ("fs" or "none"),
two_colours, dpi (a number or (x, y)), png_level, max_pixels, lenient, to
(png, pnm, pbm, pgm, ppm, pam, pcx or dcx), no_clobber, threads (one
file's threads; 0 or None: one per core), and progress, a function called
with (label, rows done, rows in all) as each row is written, that stops the
conversion by returning False (pcxflt.Error; nothing of it is left). Each is
checked before it reaches the library: ValueError for a value it cannot take.

What pcxtool would print is not lost: warnings and notes become
pcxflt.ConversionWarning warnings; a page cut short (without lenient) is
pcxflt.TruncatedError; every other failure pcxflt.Error, naming the file;
arguments the library refuses, ValueError.
"""

import ctypes
import os
import warnings

from . import _abi
from . import _convert_lib as _lib
from . import _save
from ._errors import ConversionWarning, Error, TruncatedError

MAX_PAGES = _abi.DCX_MAX_PAGES
MAX_PIXELS = 1 << 40  # pcxtool's --max-pixels limit

_WARNINGS = (
    _lib.MSG_CUT_DATA,
    _lib.MSG_PLANE_NOT_READ,
    _lib.MSG_ALPHA_COMPOSITED,
    _lib.MSG_COLOURS_REDUCED,
    _lib.MSG_NOTE,
)
_OPTIONS = (
    "page",
    "depth",
    "dither",
    "two_colours",
    "dpi",
    "png_level",
    "max_pixels",
    "lenient",
    "to",
    "no_clobber",
    "threads",
    "progress",
)


def page_number(n, what="a page", last=False):
    """A page from 1 to 1023 (or, with `last`, -1 or "last": the library's
    last page), checked before it can wrap in a 32-bit field."""
    if last and (n == "last" or (not isinstance(n, bool) and n == -1)):
        return _lib.LAST_PAGE
    return _save._whole(n, 1, MAX_PAGES, what)


def _encode(path):
    return os.fsencode(os.fspath(path))


def _call(options, allowed=_OPTIONS):
    """A library call's record of options, checked, and its messages."""
    unknown = sorted(set(options) - set(allowed))
    if unknown:
        raise TypeError("unexpected option%s %s" % ("s" if len(unknown) > 1 else "", ", ".join(unknown)))
    lib = _lib.load()
    progress = options.get("progress")
    if progress is not None and not callable(progress):
        raise ValueError("progress is a function of (label, done, total), not %r" % (progress,))
    call = lib.call(progress)
    o = call.options
    get = options.get
    if get("page") is not None:
        o.page = page_number(get("page"), "page")
    o.depth = _save.check_depth(get("depth")) or 0
    dither = get("dither")
    if dither is not None:
        if dither not in ("fs", "floyd-steinberg", "none"):
            raise ValueError("dither is 'fs' or 'none', not %r" % (dither,))
        o.dither = _lib.DITHER_NONE if dither == "none" else _lib.DITHER_FLOYD_STEINBERG
    o.twoColours = 1 if get("two_colours") else 0
    if get("dpi") is not None:
        o.xDpi, o.yDpi = _save.dpi_pair(get("dpi"), low=1, what="dpi")
    if get("png_level") is not None:
        o.pngLevel = _save._whole(get("png_level"), 0, 9, "png_level")
    if get("max_pixels") is not None:
        o.maxPixels = _save._whole(get("max_pixels"), 1, MAX_PIXELS, "max_pixels")
    if get("threads"):
        o.threads = _save._whole(get("threads"), 1, 1024, "threads")
    o.lenient = 1 if get("lenient") else 0
    o.noClobber = 1 if get("no_clobber") else 0
    to = get("to")
    if to is not None:
        if to not in _lib.output_types():
            raise ValueError("to is one of %s, not %r" % (", ".join(_lib.output_types()), to))
        o.to = call.text(to)
    return lib, call


def _without_file(record):
    prefix = record.file + ": "
    if record.file and record.text.startswith(prefix):
        return record.text[len(prefix) :]
    return record.text


def finish(status, call, lenient, stacklevel=3):
    """Warn what the call said, then raise what its status means."""
    cuts = call.of_kind(_lib.MSG_CUT_DATA)
    errors = call.of_kind(_lib.MSG_ERROR)
    raise_cut = status == _lib.FAILED and cuts and not lenient and not errors
    for r in call.records:
        if r.kind in _WARNINGS and not (raise_cut and r.kind == _lib.MSG_CUT_DATA):
            warnings.warn(ConversionWarning(r.text), stacklevel=stacklevel)
    if status == _lib.OK:
        return
    if status == _lib.BAD_ARGUMENTS:
        raise ValueError(errors[0].text if errors else "the library refused the arguments")
    if status == _lib.CANCELLED:
        raise Error(None, "the conversion was stopped")
    if raise_cut:
        cut = cuts[0]
        raise TruncatedError(_without_file(cut), cut.file or None, cut.page, cut.row)
    if not errors:
        raise Error(None, "the conversion failed (status %d)" % status)
    first = errors[0]
    raise Error(None, _without_file(first), first.file or None)


def outputs_of(call):
    return [r.file for r in call.of_kind(_lib.MSG_OUTPUT)]


def run_convert(sources, dst, outdir, options):
    """(status, call) of the library's convert; nothing raised for the
    status (see finish)."""
    lib, call = _call(options)
    if outdir is not None:
        if dst is not None:
            raise ValueError("give dst or outdir, not both")
        call.options.outdir = call.text(outdir)
    elif dst is None:
        raise ValueError("convert needs dst (or outdir)")
    names = [_encode(s) for s in sources]
    array = (ctypes.c_char_p * max(1, len(names)))(*names)
    status = lib.pcxconv_convert(
        lib.context, array, len(names), None if dst is None else _encode(dst), ctypes.byref(call.options)
    )
    return status, call


def convert(src, dst=None, outdir=None, **options):
    """Convert `src` (a path, or a list of paths) to `dst`, as `pcxtool
    convert SRC... DST` does: the type from dst's name (or to=), several
    inputs to a .dcx file, a book to names holding %d; or with `outdir`
    (and to=) a batch into that directory, named as pcxtool names them.
    Returns the outputs written, in order."""
    sources = [src] if isinstance(src, (str, bytes, os.PathLike)) else list(src)
    status, call = run_convert(sources, dst, outdir, options)
    finish(status, call, options.get("lenient"))
    return outputs_of(call)


def batch_names(path, outdir, to, page=None):
    """The names a batch into `outdir` as type `to` writes for `path`."""
    options = {"to": to}
    if page is not None:
        options["page"] = page
    lib, call = _call(options)
    call.options.outdir = call.text(outdir)
    out = ctypes.c_void_p()
    status = lib.pcxconv_output_names(lib.context, _encode(path), ctypes.byref(call.options), ctypes.byref(out))
    text = lib.take_string(out)
    finish(status, call, False)
    return [os.fsdecode(line.encode("utf-8", "surrogateescape")) for line in text.splitlines()]


def write_pictures(path, pictures, **options):
    """Write prepared pictures to `path`: one to any type, several to a DCX file."""
    lib, call = _call(options)
    # Messages name an image by the file it is written to.
    names = [_encode(path) for _ in pictures]
    images = (_lib.Image * len(pictures))(*[p.struct(n) for p, n in zip(pictures, names)])
    status = lib.pcxconv_write_images(lib.context, images, len(pictures), _encode(path), ctypes.byref(call.options))
    finish(status, call, options.get("lenient"), stacklevel=4)
    return outputs_of(call)


def _source(image, depth, dpi, palette, options):
    """(image path or None, picture or None) of an add_page source."""
    if isinstance(image, (str, bytes, os.PathLike)):
        if palette is not None or dpi is not None:
            raise ValueError("an image file carries its own palette and resolution")
        if depth is not None:
            options["depth"] = depth
        return _encode(image), None
    if isinstance(image, _save.Picture):
        picture = image
    else:
        picture = _save.prepare(image, depth, dpi, palette)
    if picture.depth is not None:
        options["depth"] = picture.depth
    return None, picture


def add_page(path, image, at=None, replace=None, depth=None, dpi=None, palette=None, compact=False, **options):
    lib_where = _lib.APPEND
    page = 0
    if at is not None and replace is not None:
        raise ValueError("give at= or replace=, not both")
    if at is not None:
        lib_where, page = _lib.INSERT, page_number(at, "at")
    elif replace is not None:
        lib_where, page = _lib.REPLACE, page_number(replace, "replace", last=True)
    image_path, picture = _source(image, depth, dpi, palette, options)
    lib, call = _call(options)
    record = None if picture is None else picture.struct(_encode(path))
    status = lib.pcxconv_add_page(
        lib.context,
        _encode(path),
        lib_where,
        page,
        image_path,
        None if record is None else ctypes.byref(record),
        1 if compact else 0,
        ctypes.byref(call.options),
    )
    finish(status, call, options.get("lenient"), stacklevel=4)


def delete_page(path, n, compact=False):
    page = page_number(n, "the page to delete", last=True)
    lib, call = _call({})
    status = lib.pcxconv_delete_page(lib.context, _encode(path), page, 1 if compact else 0, ctypes.byref(call.options))
    finish(status, call, False, stacklevel=4)


def compact(path):
    lib, call = _call({})
    status = lib.pcxconv_compact(lib.context, _encode(path), ctypes.byref(call.options))
    finish(status, call, False, stacklevel=4)
