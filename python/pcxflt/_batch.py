"""Converting one file, as a task of the cluster conversion.

Outputs are named as pcxtool's batch names them: STEM.EXT for a file of one
page, STEM-N.EXT for each page N of a multi-page file, and one STEM.dcx
holding every page when the output is DCX. Each output is written beside its
final name and renamed when complete, so a task that dies half-way (its
worker killed) leaves no half-written output, and a task run again after
that writes the same names.
"""

import collections
import os
import tempfile

import numpy as np

TYPES = ("png", "ppm", "pnm", "pcx", "dcx")
SCRATCH_SUFFIX = ".pcxflt-tmp"

FileResult = collections.namedtuple("FileResult", "path outputs error")
FileResult.__doc__ = """One input file's outcome: `outputs`, the names
written (a list), or `error`, the reason it failed (a string), the other
being empty."""


def stem_of(path):
    base = os.path.basename(path)
    dot = base.rfind(".")
    return base[:dot] if dot > 0 else base


def _pages_of(path):
    """(pixels, palette, dpi) of every page: through the module for PCX and
    DCX files, through Pillow for anything else it opens."""
    import pcxflt

    with open(path, "rb") as f:
        head = f.read(4)
    if head[:1] == b"\x0a" or head == (0x3ADE68B1).to_bytes(4, "little"):
        for page in pcxflt.open(path):
            yield page
        return
    from PIL import Image, ImageSequence

    with Image.open(path) as im:
        for frame in ImageSequence.Iterator(im):
            yield _PilPage(frame.copy())


class _PilPage:
    def __init__(self, im):
        self.im = im
        self.dpi = tuple(int(round(v)) for v in im.info.get("dpi", (0, 0)))


def _pil_of(page):
    """A PIL image of a page, in the mode that shows it as it is."""
    from PIL import Image

    from .pillow import page_mode

    if isinstance(page, _PilPage):
        return page.im
    if page.bits_per_pixel == 24:
        return Image.fromarray(page.rgb(), "RGB")
    mode = page_mode(page.bits_per_pixel, page.palette)
    indices = np.ascontiguousarray(page.indices())
    if mode == "1":
        return Image.fromarray(indices.astype(bool))
    im = Image.frombytes("P" if mode == "P" else "L", (page.width, page.height), indices.tobytes())
    if mode == "P":
        im.putpalette(page.palette.tobytes())
    return im


def _source_of(page):
    from . import _save

    if isinstance(page, _PilPage):
        return _save.prepare(page.im)
    if page.bits_per_pixel == 24:
        return _save.prepare(page.rgb(), dpi=page.dpi)
    return _save.prepare(page.indices(), dpi=page.dpi, palette=page.palette)


def _write_pil(im, out, kind):
    directory = os.path.dirname(out) or "."
    fd, scratch = tempfile.mkstemp(prefix="." + os.path.basename(out) + ".", suffix=SCRATCH_SUFFIX, dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            if kind == "png":
                im.save(f, "PNG")
            else:
                if kind == "ppm" and im.mode != "RGB":
                    im = im.convert("RGB")
                elif kind == "pnm" and im.mode not in ("1", "L", "RGB"):
                    im = im.convert("RGB")
                im.save(f, "PPM")
            f.flush()
            os.fsync(f.fileno())
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(scratch, 0o666 & ~umask)
        os.replace(scratch, out)
    except BaseException:
        try:
            os.unlink(scratch)
        except OSError:
            pass
        raise


def convert_file(path, out_stem, to="png"):
    """Convert one file; never raises: failures come back in the result."""
    from . import _edit
    from ._errors import Error

    try:
        if to not in TYPES:
            raise ValueError("no output type %r (one of %s)" % (to, ", ".join(TYPES)))
        pages = list(_pages_of(path))
        if not pages:
            raise Error(None, "the file holds no pages", path)
        if to == "dcx":
            out = out_stem + ".dcx"
            _edit.write_new_dcx(out, [_source_of(p) for p in pages])
            return FileResult(path, [out], None)
        outputs = []
        for number, page in enumerate(pages, start=1):
            suffix = "" if len(pages) == 1 else "-%d" % number
            out = "%s%s.%s" % (out_stem, suffix, to)
            if to == "pcx":
                _edit.write_new(out, _source_of(page))
            else:
                _write_pil(_pil_of(page), out, to)
            outputs.append(out)
        return FileResult(path, outputs, None)
    except Exception as e:  # noqa: BLE001 - one failing file must not stop the others
        text = str(e)
        if isinstance(e, OSError) and e.filename is None and e.strerror:
            text = "%s: %s" % (path, e.strerror)
        elif path not in text:
            text = "%s: %s" % (path, text)
        return FileResult(path, [], text)
