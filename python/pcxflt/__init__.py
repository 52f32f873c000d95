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
(pcxflt.TruncatedError for a page cut short); what pcxtool would warn about
becomes a pcxflt.ConversionWarning.
"""

from . import _load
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


def read(path, page=1, max_pixels=None):
    """The colours of one page (pages count from 1): a numpy uint8 array of
    shape (height, width, 3), the palette applied."""
    _load.check_page(path, page)
    return _load.load(path, page, max_pixels).rgb()


class Page:
    """One page of a document. Size, depth and resolution come from the
    page header; the pixels are decoded on first use and kept."""

    def __init__(self, path, info, max_pixels):
        self._path = path
        self._max_pixels = max_pixels
        self._loaded = None
        self.number = info.number
        self.width = info.width
        self.height = info.height
        self.bits_per_pixel = info.bits_per_pixel
        self.dpi = info.dpi

    def _page(self):
        if self._loaded is None:
            self._loaded = _load.load(self._path, self.number, self._max_pixels)
        return self._loaded

    @property
    def palette(self):
        """The page's colours as an N x 3 uint8 array (red, green, blue), or
        None for a 24-bit page."""
        return self._page().palette

    def indices(self):
        """Palette indices (height x width, uint8); ValueError at 24 bits."""
        return self._page().indices()

    def rgb(self):
        """The colours (height x width x 3, uint8)."""
        return self._page().rgb()

    def __repr__(self):
        return "<pcxflt.Page %d of %r: %dx%d, %d bits>" % (
            self.number,
            self._path,
            self.width,
            self.height,
            self.bits_per_pixel,
        )


class Document:
    """The pages of a PCX (one page) or DCX file; doc[0] is page 1."""

    def __init__(self, path, max_pixels=None):
        self.path = path
        first = _load.probe(path, 1)
        self._pages = [Page(path, first, max_pixels)]
        for number in range(2, first.total + 1):
            self._pages.append(Page(path, _load.probe(path, number), max_pixels))

    def __len__(self):
        return len(self._pages)

    def __getitem__(self, index):
        return self._pages[index]

    def __iter__(self):
        return iter(self._pages)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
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
