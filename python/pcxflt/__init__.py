"""Read and write PCX images and multi-page DCX files through the pcxflt module.

    import pcxflt
    rgb = pcxflt.read("scan.dcx", page=2)       # numpy uint8, (height, width, 3)
    doc = pcxflt.open("scan.dcx")
    for page in doc:
        print(page.width, page.height, page.bits_per_pixel, page.dpi)
    pcxflt.write("out.pcx", rgb)                 # as pcxtool converts the same picture
    pcxflt.write("out.png", rgb)                 # the type follows the name
    pcxflt.convert("scan.dcx", "page-%d.png")    # what `pcxtool convert` does
    pcxflt.add_page("book.dcx", rgb)             # append; at=N inserts, replace=N replaces
    pcxflt.delete_page("book.dcx", 1)            # compact=True drops its bytes

The package is pure Python over libpcxflt.so, libpcxhost.so and the
conversion library libpcxconvert.so (ctypes and numpy); see pcxflt._library
and pcxflt._convert_lib for where it finds them. Writing, converting and
editing run the conversion library's code, the same as pcxtool's, so they
write the same bytes. Every failure raises pcxflt.Error naming the file
(pcxflt.TruncatedError for a page cut short: reads take lenient=True to go
on with what has no data zero); what pcxtool would warn about becomes a
pcxflt.ConversionWarning.
"""

import weakref

from . import _library, _load
from ._errors import ConversionWarning, Error, TruncatedError

__all__ = [
    "ConversionWarning",
    "Error",
    "TruncatedError",
    "Document",
    "Page",
    "read",
    "open",
    "write",
    "convert",
    "add_page",
    "delete_page",
]


def read(path, page=1, max_pixels=None, lenient=False):
    """The colours of one page (pages count from 1 to 1023; "last" or -1 is
    the last): a numpy uint8 array of shape (height, width, 3), the palette
    applied, or (height, width, 4) for a page of four 8-bit planes (red,
    green, blue, alpha).

    A page whose data ends before its last row, or whose plane lines are
    too short for its width, raises TruncatedError; with lenient=True what
    has no data is zero and a ConversionWarning is issued, unless not even
    the first row is complete. max_pixels bounds
    the page's width x height (default 2**28)."""
    page = _load.check_page_number(page)
    max_pixels = _load.check_max_pixels(max_pixels)
    libs = _library.load()  # a library that does not load is said first
    with _load.HeldFile(path) as held:
        desc = _load.describe(held, page, libs)
        return _load.read_page(held, desc, _load.RGB, max_pixels, lenient)


class Page:
    """One page of a document. Size, depth and resolution come from the
    page header; the pixels are decoded by each call of rgb() or indices()
    and not kept.

    first_row_without_data is the first row (from 0) that the page's data
    does not complete, or None when every row is complete;
    first_column_without_data the first column (from 0) that its plane
    lines are too short to hold, or None. Either makes rgb() and indices()
    raise TruncatedError unless lenient."""

    def __init__(self, document, desc):
        self._document = document
        self._desc = desc
        self._palette = None
        self.number = desc.number
        self.width = desc.width
        self.height = desc.height
        self.bits_per_pixel = desc.bits_per_pixel
        self.dpi = desc.dpi
        self.first_row_without_data = desc.first_row_without_data
        self.first_column_without_data = desc.first_column_without_data

    @property
    def palette(self):
        """The page's colours as an N x 3 uint8 array (red, green, blue), or
        None for a page of 24 or 32 bits."""
        if self._palette is None and self._desc.indexed:
            self._palette = _load.peek_palette(self._document._held_file(), self._desc)
        return self._palette

    def indices(self, lenient=False):
        """Palette indices (height x width, uint8); ValueError at 24 and 32
        bits. Cut data as pcxflt.read has it."""
        return self._read(_load.INDICES, lenient)

    def rgb(self, lenient=False):
        """The colours (height x width x 3, uint8; x 4 with alpha at 32
        bits). Cut data as pcxflt.read has it."""
        return self._read(_load.RGB, lenient)

    def _read(self, target, lenient):
        held = self._document._held_file()
        return _load.read_page(held, self._desc, target, self._document.max_pixels, lenient, stacklevel=3)

    def __repr__(self):
        return "<pcxflt.Page %d of %r: %dx%d, %d bits>" % (
            self.number,
            self._document.path,
            self.width,
            self.height,
            self.bits_per_pixel,
        )


class Document:
    """The pages of a PCX (one page) or DCX file; doc[0] is page 1.

    The file stays open until close() (or the end of a with block): every
    page is read from the file that was opened, even if another is renamed
    over its name meanwhile. Pages hold no pixels."""

    def __init__(self, path, max_pixels=None):
        self.path = path
        self.max_pixels = _load.check_max_pixels(max_pixels)
        libs = _library.load()
        self._held = _load.HeldFile(path)
        self._closer = weakref.finalize(self, self._held.close)
        try:
            descriptions = _load.describe_all(self._held, libs)
        except BaseException:
            self.close()
            raise
        self._pages = [Page(self, desc) for desc in descriptions]

    def _held_file(self):
        if self._held.fd is None:
            raise Error(None, "the document is closed", self.path)
        return self._held

    def close(self):
        self._closer()

    def __len__(self):
        return len(self._pages)

    def __getitem__(self, index):
        return self._pages[index]

    def __iter__(self):
        return iter(self._pages)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return "<pcxflt.Document %r: %d page%s>" % (
            self.path,
            len(self),
            "" if len(self) == 1 else "s",
        )


def open(path, max_pixels=None):  # noqa: A001 - the package's own open
    """A Document over the file's pages."""
    return Document(path, max_pixels)


def write(path, image, depth=None, dpi=None, palette=None, **options):
    """Write `image` to `path`, replacing any file of that name when the new
    one is complete, exactly as `pcxtool convert` converts the same picture
    read from a file (see pcxflt._save for images). The type follows the
    name: .pcx (one page), .dcx, .png, .pnm, .pbm, .pgm, .ppm, .pam, or to=;
    other names are refused with ValueError. `depth` (1, 4, 8 or 24; PCX and
    DCX only) and pcxtool's other options (dither, two_colours, png_level,
    no_clobber) as pcxflt.convert takes them; `dpi` is the image's
    resolution. Returns the names written."""
    from . import _convert, _save

    picture = _save.prepare(image, depth, dpi, palette)
    if depth is not None:
        options["depth"] = depth
    return _convert.write_pictures(path, [picture], **options)


def convert(src, dst=None, outdir=None, **options):
    """Convert as `pcxtool convert SRC... DST` does, with its options named
    as keywords (page, depth, dither, two_colours, dpi, png_level,
    max_pixels, lenient, to, no_clobber); with `outdir` and to= a batch, its
    outputs named as pcxtool's. A page cut short raises
    pcxflt.TruncatedError unless lenient=True (then the rows without data
    are colour 0, with a warning). Returns the names written."""
    from . import _convert

    return _convert.convert(src, dst, outdir=outdir, **options)


def add_page(path, image, at=None, replace=None, depth=None, dpi=None, palette=None, compact=False, **options):
    """Add a page to a DCX file (a PCX file becomes a DCX file; a missing
    file is created), as `pcxtool pages` does: at the end, before page `at`,
    or in place of page `replace` (-1 or "last": the last page). `image` is
    an image (as pcxflt.write takes it) or an image file's path (page= picks
    one of its pages). The file is edited as a copy under the editors' lock
    that replaces it when complete. A replaced page stays in the file,
    unlisted, unless `compact` is true: then the copy is rewritten without
    the bytes no page uses."""
    from . import _convert

    _convert.add_page(path, image, at, replace, depth, dpi, palette, compact, **options)


def delete_page(path, n, compact=False):
    """Delete page n (from 1; -1 or "last" is the last) from a DCX file of
    two or more pages, as `pcxtool pages FILE delete N` does, on a copy
    that replaces the file when complete. The page's bytes stay in the
    file, unlisted, unless `compact` is true: then the copy is rewritten
    without the bytes no page uses."""
    from . import _convert

    _convert.delete_page(path, n, compact)
