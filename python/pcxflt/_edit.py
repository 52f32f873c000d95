"""Whole files written from prepared pictures, for the Pillow plugin.

Every write and page edit runs in the conversion library (pcxflt._convert),
which writes a new file beside its name and renames it into place when it is
complete, and edits a copy under the editors' lock: the protocol is the
library's, written once for pcxtool and this package alike.
"""

from . import _convert


def write_new(path, picture):
    """A single-page file of `picture` replaces `path` as a whole (its type
    from the name: .pcx, .png, ...)."""
    options = {} if picture.depth is None else {"depth": picture.depth}
    _convert.write_pictures(path, [picture], **options)


def write_new_dcx(path, pictures):
    """A DCX file of the pictures replaces `path` as a whole, each page at
    its picture's depth. One conversion takes one depth for all its pages
    (as pcxtool's does): pictures of other depths are added page by page."""
    depth = pictures[0].depth if pictures else None
    options = {"to": "dcx"} if depth is None else {"to": "dcx", "depth": depth}
    if all(p.depth == depth for p in pictures):
        _convert.write_pictures(path, pictures, **options)
        return
    _convert.write_pictures(path, pictures[:1], **options)
    for picture in pictures[1:]:
        _convert.add_page(path, picture, depth=picture.depth)
