"""A Pillow plugin for PCX and DCX files that reads and writes through pcxflt.

    import pcxflt.pillow          # registers the plugin
    from PIL import Image
    im = Image.open("scan.dcx")   # im.n_frames pages; im.seek(i) picks one
    im.save("copy.dcx", save_all=True)
    im.save("one.pcx", dpi=(200, 200), bits=8)

Importing the module registers it for the "PCX" and "DCX" formats in place
of Pillow's own plugins, which it loads first (Image.init) so that they
cannot register over it later.

Pages open in the mode they are: "1" for 1-bit black and white, "L" for
8-bit pages whose palette is the grey ramp, "RGB" for 24-bit pages, and "P"
with the page's palette for everything else, 1-bit pages in other colours
and 2- and 4-bit pages included. Saving takes "1", "L", "P" and "RGB"
images as they are; images with alpha are composited onto white (with a
warning) and other modes are converted to "RGB" or "L" first. The depth
follows pcxflt.write: give bits=1, 4, 8 or 24 to choose it.
"""

import io
import os
import tempfile
import weakref

import numpy as np
from PIL import Image, ImageFile, ImagePalette, ImageSequence

from . import _abi, _load
from ._modes import page_mode
from ._errors import Error

DECODER = "pcxflt"
_DCX_MAGIC = _abi.DCX_MAGIC.to_bytes(4, "little")


def _accept(prefix):
    return prefix[:4] == _DCX_MAGIC or (len(prefix) >= 2 and prefix[0] == 10 and prefix[1] <= 5)


class PcxfltImageFile(ImageFile.ImageFile):
    format = "PCX"
    format_description = "PCX and DCX (pcxflt)"
    # Pillow must not close its file after the first page (there may be
    # more); load_end closes it instead, since pages are read by name.
    _close_exclusive_fp_after_loading = False

    def _open(self):
        if not _accept(self.fp.read(4)):
            raise SyntaxError("not a PCX or DCX file")
        self._path = self._file_path()
        try:
            self._pages = _load.page_count(self._path)
        except Error as e:
            raise SyntaxError(str(e)) from None
        if self._pages < 1:
            raise SyntaxError("the DCX directory lists no pages")
        if self._pages > 1 or self._dcx_magic:
            self.format = "DCX"
        self._frame = -1
        self._select(0)

    def _file_path(self):
        """The module reads files by name: a file object that is not a file
        on disk is copied into a temporary one, removed with the image."""
        self.fp.seek(0)
        self._dcx_magic = self.fp.read(4) == _DCX_MAGIC
        name = getattr(self.fp, "name", None) or self.filename
        if isinstance(name, (str, bytes, os.PathLike)) and os.path.isfile(name):
            try:
                if os.path.samefile(name, "/proc/self/fd/%d" % self.fp.fileno()):
                    return name
            except (OSError, AttributeError, io.UnsupportedOperation):
                pass
        self.fp.seek(0)
        fd, path = tempfile.mkstemp(suffix=".dcx", prefix="pcxflt-pillow-")
        with os.fdopen(fd, "wb") as out:
            while True:
                block = self.fp.read(1 << 20)
                if not block:
                    break
                out.write(block)
        weakref.finalize(self, _remove, path)
        return path

    def _select(self, frame):
        described = _load.load(self._path, frame + 1, decode=False)
        mode = page_mode(described.bits_per_pixel, described.palette)
        self._size = (described.width, described.height)
        _set_mode(self, mode)
        self.palette = None
        if mode == "P":
            self.palette = ImagePalette.raw("RGB", described.palette.tobytes())
        self.info.pop("dpi", None)
        if described.dpi[0] > 0 and described.dpi[1] > 0:
            self.info["dpi"] = described.dpi
        self.tile = [(DECODER, (0, 0) + self.size, 0, (self._path, frame + 1, mode))]
        # The page before may have had another mode or size: decode into
        # a new image rather than over the old one.
        self.im = None
        self._frame = frame

    @property
    def n_frames(self):
        return self._pages

    @property
    def is_animated(self):
        return self._pages > 1

    def seek(self, frame):
        if frame == self._frame:
            return
        if not 0 <= frame < self._pages:
            raise EOFError("no page %d: the file holds %d" % (frame + 1, self._pages))
        self._select(frame)

    def tell(self):
        return self._frame

    # The decoder reads the file by name through the module; Pillow's file
    # object (closed after the first page) is never read for pixels.
    def load_seek(self, pos):
        pass

    def load_read(self, size):
        return b""

    def load_end(self):
        if self._exclusive_fp and self.fp is not None:
            self.fp.close()


def _set_mode(im, mode):
    # Pillow 10 made mode a read-only property over _mode.
    if isinstance(getattr(type(im), "mode", None), property):
        im._mode = mode
    else:
        im.mode = mode


def _remove(path):
    try:
        os.unlink(path)
    except OSError:
        pass


class PcxfltDecoder(ImageFile.PyDecoder):
    """Decodes the whole page through the module by its file name."""

    _pulls_fd = True

    def decode(self, buffer):
        path, page, mode = self.args
        try:
            loaded = _load.load(path, page)
        except Error as e:
            raise OSError(str(e)) from None
        if mode == "RGB":
            self.set_as_raw(np.ascontiguousarray(loaded.rows).tobytes(), "RGB")
        elif mode == "1":
            bits = np.packbits(loaded.indices(), axis=1)
            self.set_as_raw(bits.tobytes(), "1")
        else:
            self.set_as_raw(np.ascontiguousarray(loaded.indices()).tobytes(), mode)
        return -1, 0


# --- saving ----------------------------------------------------------------


# Without bits=, the saved depth follows the mode, so that an image reopens
# in the mode it was saved from.
_MODE_DEPTHS = {"1": 1, "L": 8, "P": 8, "RGB": 24}


def _options(im):
    info = im.encoderinfo
    depth = info.get("bits", info.get("depth"))
    dpi = info.get("dpi")
    return depth, dpi


def _frames(im):
    frames = [frame.copy() for frame in ImageSequence.Iterator(im)]
    for extra in im.encoderinfo.get("append_images", []):
        frames.extend(frame.copy() for frame in ImageSequence.Iterator(extra))
    return frames


def _write_pages(fp, frames, depth, dpi, as_dcx):
    from . import _edit, _save

    sources = [
        _save.prepare(frame, depth if depth is not None else _MODE_DEPTHS.get(frame.mode), dpi)
        for frame in frames
    ]
    with tempfile.TemporaryDirectory(prefix="pcxflt-pillow-") as scratch:
        out = os.path.join(scratch, "out.dcx" if as_dcx else "out.pcx")
        if as_dcx:
            _edit.write_new_dcx(out, sources)
        else:
            _edit.write_new(out, sources[0])
        with open(out, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                fp.write(block)


def _save_pcx(im, fp, filename):
    depth, dpi = _options(im)
    _write_pages(fp, [im], depth, dpi, as_dcx=False)


def _save_pcx_all(im, fp, filename):
    depth, dpi = _options(im)
    frames = _frames(im)
    if len(frames) > 1:
        raise ValueError("a PCX file holds one page; save %d pages as DCX" % len(frames))
    _write_pages(fp, frames, depth, dpi, as_dcx=False)


def _save_dcx(im, fp, filename):
    depth, dpi = _options(im)
    _write_pages(fp, [im], depth, dpi, as_dcx=True)


def _save_dcx_all(im, fp, filename):
    depth, dpi = _options(im)
    _write_pages(fp, _frames(im), depth, dpi, as_dcx=True)


def register():
    # Pillow's own plugins first, so that none of them registers over this
    # one when Pillow loads its plugins later.
    Image.init()
    Image.register_decoder(DECODER, PcxfltDecoder)
    for name in ("PCX", "DCX"):
        Image.register_open(name, PcxfltImageFile, _accept)
    Image.register_save("PCX", _save_pcx)
    Image.register_save_all("PCX", _save_pcx_all)
    Image.register_save("DCX", _save_dcx)
    Image.register_save_all("DCX", _save_dcx_all)
    Image.register_extension("PCX", ".pcx")
    Image.register_extension("DCX", ".dcx")
    Image.register_mime("PCX", "image/x-pcx")
    Image.register_mime("DCX", "image/x-dcx")


register()
