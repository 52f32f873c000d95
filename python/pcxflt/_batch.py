"""Converting one file, as a task of the cluster conversion.

Each task runs the conversion library's batch on its one file, exactly as
`pcxtool convert --to T --outdir D FILE` does: the same outputs, byte for
byte, named as pcxtool's batch names them (STEM.EXT for a file of one page,
STEM-N.EXT for each page N of a book, one STEM.dcx holding every page when
the output is DCX). The library writes each output beside its final name
and renames it into place when complete (on most filesystems the copy has
no name at all until then), so a task that dies half-way leaves no
half-written output, and a task run again writes the same names.
"""

import collections
import os
import warnings

from ._convert_lib import output_types

FileResult = collections.namedtuple("FileResult", "path outputs error warnings", defaults=((),))
FileResult.__doc__ = """One input file's outcome: `outputs`, the names
written (a list), or `error`, the reason it failed (a string, never empty),
the other being empty; `warnings`, what the conversion warned about (cut
data read leniently, transparency composited, colours reduced, ...)."""

# The options a batch passes on to every file, as pcxflt.convert names them.
OPTIONS = ("page", "depth", "dither", "two_colours", "dpi", "png_level", "max_pixels", "lenient")


def stem_of(path):
    base = os.path.basename(path)
    dot = base.rfind(".")
    return base[:dot] if dot > 0 else base


def _message(path, e):
    text = str(e) or type(e).__name__  # a MemoryError says nothing of itself
    if isinstance(e, OSError) and e.filename is None and e.strerror:
        text = "%s: %s" % (path, e.strerror)
    elif path not in text:
        text = "%s: %s" % (path, text)
    return text


def _check(to, options):
    if to not in output_types():
        raise ValueError("no output type %r (one of %s)" % (to, ", ".join(output_types())))
    unknown = sorted(set(options) - set(OPTIONS))
    if unknown:
        raise ValueError("a batch takes no option %s" % ", ".join(unknown))


def output_names(path, outdir, to="png", **options):
    """The names convert_file would write, as a FileResult: read before
    anything is written, so that names two inputs share can be refused."""
    from . import _convert

    try:
        _check(to, options)
        return FileResult(path, _convert.batch_names(path, outdir, to, options.get("page")), None)
    except Exception as e:  # noqa: BLE001 - reported per file
        return FileResult(path, [], _message(path, e))


def _remove(names):
    for name in names:
        try:
            os.unlink(name)
        except OSError:
            pass


def convert_file(path, outdir, to="png", expected=None, **options):
    """Convert one file into `outdir`; never raises: failures come back in
    the result, and a file reported as failed leaves none of its outputs.
    `expected`: the names output_names gave; a file that has changed since
    and would write others is refused before anything is written."""
    from . import _convert

    try:
        _check(to, options)
        if expected is not None:
            now = _convert.batch_names(path, outdir, to, options.get("page"))
            if now != list(expected):
                raise ValueError("the file changed while the batch ran (it now makes %d outputs)" % len(now))
        # The workers are the parallelism: one thread for each file.
        status, call = _convert.run_convert([path], None, outdir, dict(options, to=to, threads=1))
        written = _convert.outputs_of(call)
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always")
            try:
                _convert.finish(status, call, options.get("lenient"))
            except BaseException:
                _remove(written)
                raise
        return FileResult(path, written, None, tuple(str(w.message) for w in said))
    except Exception as e:  # noqa: BLE001 - one failing file must not stop the others
        return FileResult(path, [], _message(path, e))
