"""Read and write PCX images and multi-page DCX files through the pcxflt module.

    import pcxflt
    rgb = pcxflt.read("scan.dcx", page=2)       # numpy uint8, (height, width, 3)
    doc = pcxflt.open("scan.dcx")
    for page in doc:
        print(page.width, page.height, page.bits_per_pixel, page.dpi)
    pcxflt.write("out.pcx", rgb)                 # depth chosen from the colours
    pcxflt.add_page("book.dcx", rgb)             # append; at=N inserts, replace=N replaces
    pcxflt.delete_page("book.dcx", 1)            # compact=True drops its bytes

The package is pure Python over libpcxflt.so and libpcxhost.so (ctypes and
numpy); see pcxflt._library for where it finds them. Every failure raises
pcxflt.Error, which carries the module's status name and the file.
"""

from . import _load
from ._errors import Error

__all__ = ["Error", "Document", "Page", "read", "open", "write", "add_page", "delete_page"]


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


def write(path, image, depth=None, dpi=None, palette=None):
    """Write `image` as a new single-page PCX file (replacing any file of
    that name, atomically). See pcxflt._save for images and depths."""
    from . import _edit, _save

    source = _save.prepare(image, depth, dpi, palette)
    _edit.write_new(path, source)


def add_page(path, image, at=None, replace=None, depth=None, dpi=None, palette=None, compact=False):
    """Add a page to a DCX file (a PCX file becomes a DCX file; a missing
    file is created): at the end, before page `at`, or in place of page
    `replace`. The file is edited as a copy that replaces it when complete.
    A replaced page stays in the file, unlisted, unless `compact` is true:
    then the copy is rewritten without its bytes."""
    from . import _edit, _save

    if at is not None and replace is not None:
        raise ValueError("give at= or replace=, not both")
    source = _save.prepare(image, depth, dpi, palette)
    _edit.add_page(path, source, at, replace, compact)


def delete_page(path, n, compact=False):
    """Delete page n (from 1; -1 is the last) from a DCX file of two or more
    pages. The file is edited as a copy that replaces it when complete. The
    page's bytes stay in the file, unlisted, unless `compact` is true: then
    the copy is rewritten without them."""
    from . import _edit

    _edit.delete_page(path, n, compact)
