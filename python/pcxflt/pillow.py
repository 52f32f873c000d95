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
8-bit pages whose palette is the grey ramp, "RGB" for 24-bit pages, "RGBA"
for pages of four 8-bit planes, and "P" with the page's palette for
everything else, 1-bit pages in other colours and 2- and 4-bit pages
included. As with Pillow's own plugins, a file the plugin cannot read is
not identified (UnidentifiedImageError), a failure while loading is an
OSError, and a page cut short is "image file is truncated" unless
ImageFile.LOAD_TRUNCATED_IMAGES is set (then what has no data is zero; a
page without one complete row fails either way).

Saving writes what pcxflt.write writes for the image, at the depth of its
mode unless bits=1, 4, 8 or 24 says otherwise: "1" at 1 bit, "L" and "P"
at 8, "RGB" at 24, so that an image reopens in its mode; 16-bit grey ("I;16",
"I") is scaled to 8 bits; images with alpha are composited onto white (with
a warning) and saved at 24 bits.
"""

import os
import tempfile
import warnings
import weakref

import numpy as np
from PIL import Image, ImageFile, ImagePalette, ImageSequence

from . import _abi, _library, _load
from ._errors import ConversionWarning, Error, TruncatedError
from ._modes import page_mode

DECODER = "pcxflt"
_DCX_MAGIC = _abi.DCX_MAGIC.to_bytes(4, "little")
# Bytes of rows handed to Pillow's raw decoder at a time.
_HAND_OVER_BYTES = 1 << 22
_PCX_MANUFACTURER = 10  # the first byte of every PCX header


def _accept(prefix):
    # A first look only: whether the file is one the module reads is the
    # page report's to say, in _open.
    return prefix[:4] == _DCX_MAGIC or prefix[:1] == bytes([_PCX_MANUFACTURER])


# What each mode takes from the page: colours, indices, or the 1-bit rows
# as the module packs them (Pillow's "1" raw mode packs them alike).
_TARGETS = {"RGB": _load.RGB, "RGBA": _load.RGB, "1": _load.PACKED, "P": _load.INDICES, "L": _load.INDICES}


class PcxfltImageFile(ImageFile.ImageFile):
    format = "PCX"
    format_description = "PCX and DCX (pcxflt)"
    # Pages are read through the file this plugin holds open, not through
    # Pillow's file object, which Pillow may close after the first page.
    _close_exclusive_fp_after_loading = False

    def _open(self):
        # Every failure to describe the file is a SyntaxError: Pillow then
        # tries its other plugins and says UnidentifiedImageError.
        if not _accept(self.fp.read(4)):
            raise SyntaxError("not a PCX or DCX file")
        try:
            self._libs = _library.load()
            self._held = self._hold_file()
            weakref.finalize(self, self._held.close)
            self._pages = _load.describe_all(self._held, self._libs)
        except Error as e:
            raise SyntaxError(str(e)) from None
        if not self._pages:
            raise SyntaxError("the DCX directory lists no pages")
        if len(self._pages) > 1 or self._dcx_magic:
            self.format = "DCX"
        self._frame = -1
        try:
            self._select(0)
        except Error as e:
            raise SyntaxError(str(e)) from None

    def _hold_file(self):
        """The file, held open for the pages: Pillow's own file when it is a
        regular file on disk, else a copy in an unnamed temporary file."""
        self.fp.seek(0)
        self._dcx_magic = self.fp.read(4) == _DCX_MAGIC
        name = self.filename or getattr(self.fp, "name", None)
        if not isinstance(name, (str, bytes, os.PathLike)):
            name = "<file object>"
        try:
            fd = os.dup(self.fp.fileno())
        except (OSError, AttributeError, ValueError):
            fd = None
        if fd is not None:
            try:
                return _load.HeldFile(name, fd)
            except Error:
                pass  # a stream: read it like any other file object
        self.fp.seek(0)
        # O_TMPFILE where the system has it: the copy has no name to leave
        # behind, whatever ends the process.
        with tempfile.TemporaryFile(prefix="pcxflt-pillow-") as copy:
            while True:
                block = self.fp.read(1 << 20)
                if not block:
                    break
                copy.write(block)
            copy.flush()
            return _load.HeldFile(name, os.dup(copy.fileno()))

    def _select(self, frame):
        desc = self._pages[frame]
        if desc.has_alpha:
            mode, palette = "RGBA", None
        else:
            palette = _load.peek_palette(self._held, desc, self._libs)
            mode = page_mode(desc.bits_per_pixel, palette)
        self._size = (desc.width, desc.height)
        _set_mode(self, mode)
        self.palette = None
        if mode == "P":
            self.palette = ImagePalette.raw("RGB", palette.tobytes())
        self.info.pop("dpi", None)
        if desc.dpi[0] > 0 and desc.dpi[1] > 0:
            self.info["dpi"] = desc.dpi
        self.tile = [(DECODER, (0, 0) + self.size, 0, (self._held, desc, mode))]
        # The page before may have had another mode or size: decode into
        # a new image rather than over the old one.
        self.im = None
        self._frame = frame

    @property
    def n_frames(self):
        return len(self._pages)

    @property
    def is_animated(self):
        return len(self._pages) > 1

    def seek(self, frame):
        if frame == self._frame:
            return
        if not 0 <= frame < len(self._pages):
            raise EOFError("no page %d: the file holds %d" % (frame + 1, len(self._pages)))
        try:
            self._select(frame)
        except Error as e:
            raise OSError(str(e)) from None

    def tell(self):
        return self._frame

    # The decoder reads the held file through the module; Pillow's file
    # object is never read for pixels.
    def load_seek(self, pos):
        pass

    def load_read(self, size):
        return b""

    def load_end(self):
        if self._exclusive_fp and self.fp is not None:
            self.fp.close()

    def close(self):
        held = getattr(self, "_held", None)
        super().close()
        if held is not None:
            held.close()


def _set_mode(im, mode):
    # Pillow 10 made mode a read-only property over _mode.
    if isinstance(getattr(type(im), "mode", None), property):
        im._mode = mode
    else:
        im.mode = mode


class PcxfltDecoder(ImageFile.PyDecoder):
    """Decodes the whole page through the module from the held file. Cut
    data is Pillow's "image file is truncated" unless
    ImageFile.LOAD_TRUNCATED_IMAGES is set; a page without one complete
    row is an error either way."""

    _pulls_fd = True

    def decode(self, buffer):
        held, desc, mode = self.args
        lenient = bool(ImageFile.LOAD_TRUNCATED_IMAGES)
        try:
            # Pillow's own plugins read cut files silently when asked to.
            pixels = _load.read_page(held, desc, _TARGETS[mode], lenient=lenient, warn=False)
        except TruncatedError as e:
            raise OSError("image file is truncated (%s)" % e) from None
        except Error as e:
            raise OSError(str(e)) from None
        self._hand_over(np.ascontiguousarray(pixels), mode)
        return -1, 0

    def _hand_over(self, pixels, mode):
        """The rows into Pillow's image through its raw decoder, a block of
        rows at a time: the decoder takes bytes only, and a copy of the
        whole page would double what the load holds."""
        raw = Image._getdecoder(self.mode, "raw", mode)
        raw.setimage(self.im, self.state.extents())
        rows = pixels.reshape(pixels.shape[0], -1)
        step = max(1, _HAND_OVER_BYTES // max(1, rows.shape[1]))
        status = (0, 0)
        for start in range(0, rows.shape[0], step):
            status = raw.decode(rows[start : start + step].tobytes())
        if status[0] >= 0 or status[1] != 0:
            raise OSError("the page's rows did not fill the image (%d, %d)" % status)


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


# The depth a mode is saved at unless bits= says otherwise, so that an
# image reopens in the mode it was saved from.
_MODE_DEPTHS = {"1": 1, "L": 8, "P": 8, "RGB": 24}
# 16-bit and float grey, which pcxflt.write scales to 8 bits.
_GREY_MODES = ("I;16", "I;16L", "I;16B", "I;16N", "I", "F")


def _target_name(fp, filename):
    name = filename or getattr(fp, "name", None)
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    return name if isinstance(name, str) and name else "the file object"


def _depth_of(frame):
    """The depth a frame is saved at without bits=: its mode's, 8 bits for
    the grey modes that are scaled to 8 bits, 24 for every mode written as
    colours (transparency composited onto white included)."""
    if "transparency" in frame.info:
        return 24
    if frame.mode in _MODE_DEPTHS:
        return _MODE_DEPTHS[frame.mode]
    return 8 if frame.mode in _GREY_MODES else 24


def _source(frame, depth, dpi, target):
    from . import _save

    if frame.width < 1 or frame.height < 1:
        raise ValueError("cannot save %s: the image has no pixels (%d x %d)" % (target, frame.width, frame.height))
    return _save.prepare(frame, _depth_of(frame) if depth is None else depth, dpi)


def _write_pages(im, fp, filename, frames, as_dcx):
    from . import _edit

    target = _target_name(fp, filename)
    depth, dpi = _options(im)
    sources = [_source(frame, depth, dpi, target) for frame in frames]
    with tempfile.TemporaryDirectory(prefix="pcxflt-pillow-") as scratch:
        out = os.path.join(scratch, "out.dcx" if as_dcx else "out.pcx")
        # The scratch copy is no name the caller knows: what the write says
        # about it is said about the target. (Warnings other threads give
        # meanwhile are caught too, and given again as they were.)
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always")
            try:
                if as_dcx:
                    _edit.write_new_dcx(out, sources)
                else:
                    _edit.write_new(out, sources[0])
            except Error as e:
                status = "%s: " % e.status_name if e.status_name else ""
                raise OSError("cannot save %s: %s%s" % (target, status, e.message.replace(out, target))) from None
            except ValueError as e:
                raise ValueError(str(e).replace(out, target)) from None
        for w in said:
            message = w.message
            if isinstance(message, ConversionWarning):
                message = ConversionWarning(str(message).replace(out, target), target)
            warnings.warn(message, stacklevel=4)
        with open(out, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                fp.write(block)


def _save_pcx(im, fp, filename):
    _write_pages(im, fp, filename, [im], as_dcx=False)


def _save_pcx_all(im, fp, filename):
    frames = _frames(im)
    if len(frames) > 1:
        raise ValueError("a PCX file holds one page; save %d pages as DCX" % len(frames))
    _write_pages(im, fp, filename, frames, as_dcx=False)


def _save_dcx(im, fp, filename):
    _write_pages(im, fp, filename, [im], as_dcx=True)


def _save_dcx_all(im, fp, filename):
    _write_pages(im, fp, filename, _frames(im), as_dcx=True)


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
