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


def _is_pcx(path):
    with open(path, "rb") as f:
        head = f.read(4)
    return head[:1] == b"\x0a" or head == (0x3ADE68B1).to_bytes(4, "little")


def _pages_of(path):
    """The pages of a file: through the module for PCX and DCX files,
    through Pillow for any other image it opens."""
    import pcxflt

    if _is_pcx(path):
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

    from ._modes import page_mode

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
            # No fsync: a new output, not a change to an existing file; the
            # rename alone keeps a half-written one from being seen.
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


def names_for(out_stem, to, pages):
    if to == "dcx":
        return [out_stem + ".dcx"]
    if pages == 1:
        return ["%s.%s" % (out_stem, to)]
    return ["%s-%d.%s" % (out_stem, number, to) for number in range(1, pages + 1)]


def _page_count(path):
    if _is_pcx(path):
        from . import _load

        return _load.page_count(path)
    from PIL import Image

    with Image.open(path) as im:
        return getattr(im, "n_frames", 1)


def output_names(path, out_stem, to="png"):
    """The names convert_file would write, as a FileResult: read before
    anything is written, so that names two inputs share can be refused."""
    try:
        return FileResult(path, names_for(out_stem, to, _page_count(path)), None)
    except Exception as e:  # noqa: BLE001 - reported per file
        return FileResult(path, [], _message(path, e))


def _message(path, e):
    text = str(e)
    if isinstance(e, OSError) and e.filename is None and e.strerror:
        text = "%s: %s" % (path, e.strerror)
    elif path not in text:
        text = "%s: %s" % (path, text)
    return text


def convert_file(path, out_stem, to="png", expected=None):
    """Convert one file; never raises: failures come back in the result.
    `expected`: the names output_names gave; a file that has changed since
    and would write others is refused."""
    from . import _edit
    from ._errors import Error

    try:
        if to not in TYPES:
            raise ValueError("no output type %r (one of %s)" % (to, ", ".join(TYPES)))
        pages = list(_pages_of(path))
        if not pages:
            raise Error(None, "the file holds no pages", path)
        outputs = names_for(out_stem, to, len(pages))
        if expected is not None and outputs != list(expected):
            raise Error(None, "the file changed while the batch ran (now %d pages)" % len(pages), path)
        if to == "dcx":
            _edit.write_new_dcx(outputs[0], [_source_of(p) for p in pages])
            return FileResult(path, outputs, None)
        for out, page in zip(outputs, pages):
            if to == "pcx":
                _edit.write_new(out, _source_of(page))
            else:
                _write_pil(_pil_of(page), out, to)
        return FileResult(path, outputs, None)
    except Exception as e:  # noqa: BLE001 - one failing file must not stop the others
        return FileResult(path, [], _message(path, e))

