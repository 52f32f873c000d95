"""Dropping the bytes that a replaced or deleted page leaves in a DCX file.

The module never removes page data: a replaced or deleted page stays in the
file, unlisted, and the file keeps growing with every replacement. Asked to
(compact=True), an edit rewrites its copy with each listed page holding
exactly the bytes it held before the edit, so every page reads as it did and
the edit's unlisted bytes are gone. The directory from before the edit tells
where the page it unlisted ended; afterwards its bytes would count as part
of the page before it.
"""

import os
import struct

from . import _abi

DIRECTORY_BLOCK = 4100
MAX_PAGES = 1023


def read_directory(path):
    """(listed offsets, file size) of a DCX file; a plain PCX file lists
    one page at 0."""
    with open(path, "rb") as f:
        block = f.read(DIRECTORY_BLOCK)
        size = os.fstat(f.fileno()).st_size
    if len(block) < 4 or struct.unpack_from("<I", block)[0] != _abi.DCX_MAGIC:
        return [0] if size > 0 else [], size
    block = block.ljust(DIRECTORY_BLOCK, b"\0")
    offsets = []
    for n in range(1, MAX_PAGES + 1):
        (entry,) = struct.unpack_from("<I", block, 4 * n)
        if entry == 0:
            break
        offsets.append(entry)
    return offsets, size


def extents(offsets, size):
    """Each listed page's end: the next higher listed offset below the file
    size, or the file size, as the module finds it."""
    ends = {}
    for start in offsets:
        higher = [o for o in offsets if start < o < size]
        ends[start] = min(higher) if higher else size
    return ends


def plan(before, after, added):
    """The byte range of every page listed after the edit, from the ranges
    they had before it, or None when the two directories do not fit
    together (a file laid out in some other way: left as the module made it).
    `added`: whether the edit appended a new page (always the highest
    offset, written at the end of the file)."""
    old_offsets, old_size = before
    new_offsets, new_size = after
    if len(set(old_offsets)) != len(old_offsets) or any(o >= old_size for o in old_offsets):
        return None
    old_ends = extents(old_offsets, old_size)
    shift = 0
    new_page = None
    if added:
        new_page = max(new_offsets)
        shift = new_page - old_size  # data moved up to make room for a directory
        if shift < 0:
            return None
    ranges = []
    for offset in new_offsets:
        if offset == new_page:
            ranges.append((offset, new_size))
            continue
        old = offset - shift
        if old not in old_ends:
            return None
        ranges.append((offset, old_ends[old] + shift))
    return ranges


def rewrite(source, ranges, target):
    """A DCX file at `target` listing the ranges of `source`, in order, each
    page right behind the one before."""
    header = bytearray(DIRECTORY_BLOCK)
    struct.pack_into("<I", header, 0, _abi.DCX_MAGIC)
    at = DIRECTORY_BLOCK
    for n, (start, end) in enumerate(ranges, start=1):
        struct.pack_into("<I", header, 4 * n, at)
        at += end - start
    with open(source, "rb") as src, open(target, "wb") as out:
        out.write(header)
        for start, end in ranges:
            src.seek(start)
            left = end - start
            while left > 0:
                block = src.read(min(left, 1 << 20))
                if not block:
                    raise OSError("the copy ended early")
                out.write(block)
                left -= len(block)
