"""Writes PCX pages and DCX files byte by byte, for the tests' fixtures.

Independent of the module: the header, the plane layout and the run-length
code are laid out here from the format's rules, so a reading test compares
the module with the format, not with itself.
"""

import struct

import numpy as np

DCX_MAGIC = 0x3ADE68B1


def rle(line):
    """Run-length code of one plane line: runs of up to 63 bytes; a single
    byte of 0xC0 or above needs a count byte of its own."""
    out = bytearray()
    i, n = 0, len(line)
    while i < n:
        value = line[i]
        run = 1
        while i + run < n and run < 63 and line[i + run] == value:
            run += 1
        if run > 1 or value >= 0xC0:
            out.append(0xC0 | run)
        out.append(value)
        i += run
    return bytes(out)


def pack_bits(indices, bits, line_bytes):
    """Pixels packed from the most significant bit into plane lines."""
    height, width = indices.shape
    per_byte = 8 // bits
    padded = np.zeros((height, line_bytes * per_byte), np.uint8)
    padded[:, :width] = indices
    out = np.zeros((height, line_bytes), np.uint8)
    for k in range(per_byte):
        out |= (padded[:, k::per_byte] << (8 - bits * (k + 1))).astype(np.uint8)
    return out


def even(n):
    return n + (n & 1)


def header(width, height, bits, planes, line_bytes, colormap=b"", version=5, dpi=(0, 0)):
    colormap = colormap.ljust(48, b"\0")[:48]
    head = struct.pack(
        "<BBBBhhhhhh48sBBhh58s",
        10,
        version,
        1,
        bits,
        0,
        0,
        width - 1,
        height - 1,
        dpi[0],
        dpi[1],
        colormap,
        0,
        planes,
        line_bytes,
        1,
        b"",
    )
    assert len(head) == 128
    return head


def _coded_rows(plane_lines, height, planes, ends):
    """The page's data, row after row; with `ends` (a list) the offset in
    the file just past each row's codes is appended to it."""
    data = bytearray()
    for y in range(height):
        for p in range(planes):
            data += rle(plane_lines[p][y].tobytes())
        if ends is not None:
            ends.append(128 + len(data))
    return bytes(data)


def page(indices=None, rgb=None, bits=8, planes=1, colormap=b"", trailing=None, version=5, dpi=(0, 0),
         ends=None):
    """One PCX page. Indexed pages take `indices` (H x W) and are laid out
    as `planes` planes of `bits` bits; 24-bit pages take `rgb` (H x W x 3),
    and pages of four 8-bit planes `rgb` of H x W x 4 (alpha last).
    `trailing` is the 256-colour palette (bytes) after an 8-bit page. With
    `ends` (a list), the offset just past each row's codes is added to it:
    the page cut there ends after that row."""
    if rgb is not None:
        height, width, channels = rgb.shape
        line_bytes = even(width)
        lines = []
        for plane in range(channels):
            block = np.zeros((height, line_bytes), np.uint8)
            block[:, :width] = rgb[:, :, plane]
            lines.append(block)
        data = _coded_rows(lines, height, channels, ends)
        return header(width, height, 8, channels, line_bytes, colormap, version, dpi) + data
    height, width = indices.shape
    line_bytes = even((width * bits + 7) // 8)
    if planes == 1:
        plane_lines = [pack_bits(indices, bits, line_bytes)] if bits < 8 else None
        if bits == 8:
            block = np.zeros((height, line_bytes), np.uint8)
            block[:, :width] = indices
            plane_lines = [block]
    else:
        plane_lines = [pack_bits((indices >> p) & 1, 1, line_bytes) for p in range(planes)]
    data = _coded_rows(plane_lines, height, planes, ends)
    out = header(width, height, bits, planes, line_bytes, colormap, version, dpi) + data
    if trailing is not None:
        out += b"\x0c" + trailing
    return out


def dcx(pages):
    """A DCX file: the directory block of 4100 bytes, then the pages."""
    offsets, at = [], 4100
    for p in pages:
        offsets.append(at)
        at += len(p)
    directory = struct.pack("<I", DCX_MAGIC) + b"".join(struct.pack("<I", o) for o in offsets)
    return directory.ljust(4100, b"\0") + b"".join(pages)


def palette_bytes(colours):
    return np.asarray(colours, np.uint8).reshape(-1).tobytes()


def sample_indices(height, width, colours, seed=0):
    """Indices that use every colour, with runs and single pixels."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    out = ((x // 3 + y) % colours).astype(np.uint8)
    noise = rng.integers(0, colours, (height, width), dtype=np.uint8)
    out[::2, 1::3] = noise[::2, 1::3]
    return out


def sample_rgb(height, width, seed=0):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    out = np.stack([(x * 19) % 256, (y * 37) % 256, ((x + y) * 11) % 256], -1).astype(np.uint8)
    out[1::3] = rng.integers(0, 256, out[1::3].shape, dtype=np.uint8)
    return out


def colour_palette(n, seed=7):
    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, (n, 3), dtype=np.uint8)


class Kind:
    """A page kind of the table below: how to write it, what it shows."""

    def __init__(self, name, bits, planes, colours, version=5, palette="header"):
        self.name = name
        self.bits = bits
        self.planes = planes
        self.colours = colours  # 0 for 24-bit
        self.version = version
        self.palette = palette  # "header", "trailing", "grey", "fixed8", "bilevel", None

    @property
    def depth(self):
        d = self.bits * self.planes
        return 4 if d == 3 else d

    def make(self, width, height, seed=0, ends=None):
        """(file bytes, expected rgb, expected indices or None, expected palette or None);
        `ends` as page() takes it."""
        if self.colours == 0:
            rgb = sample_rgb(height, width, seed)
            return page(rgb=rgb, version=self.version, ends=ends), rgb, None, None
        indices = sample_indices(height, width, self.colours, seed)
        if self.palette == "bilevel":
            pal = np.array([[0, 0, 0], [255, 255, 255]], np.uint8)
            data = page(indices, bits=1, colormap=palette_bytes(pal), ends=ends)
        elif self.palette == "fixed8":
            pal = np.array(
                [[255 * ((i >> 2) & 1), 255 * ((i >> 1) & 1), 255 * (i & 1)] for i in range(8)], np.uint8
            )
            pal = np.vstack([pal, np.zeros((8, 3), np.uint8)])
            junk = colour_palette(16, seed + 1)
            data = page(indices, bits=1, planes=3, colormap=palette_bytes(junk), version=4, ends=ends)
        elif self.palette == "trailing":
            pal = colour_palette(256, seed + 3)
            data = page(indices, bits=8, trailing=palette_bytes(pal), ends=ends)
        elif self.palette == "grey":
            pal = np.repeat(np.arange(256, dtype=np.uint8)[:, None], 3, 1)
            # Without a palette the page must still be 769 bytes long, or
            # the place where one would start lies before the file.
            data = page(indices, bits=8, ends=ends) + bytes(800)
        else:
            pal = colour_palette(self.colours, seed + 5)
            # 1 in a two-colour header palette reads as 255: keep clear of it.
            pal[pal == 1] = 2
            count = 2 ** self.depth if self.depth <= 4 else self.colours
            data = page(indices, bits=self.bits, planes=self.planes, colormap=palette_bytes(pal), ends=ends)
            if len(pal) < count:
                pal = np.vstack([pal, np.zeros((count - len(pal), 3), np.uint8)])
        return data, pal[indices], indices, pal


KINDS = [
    Kind("bilevel", 1, 1, 2, palette="bilevel"),
    Kind("two_colours", 1, 1, 2),
    Kind("planes2", 1, 2, 4),
    Kind("planes3", 1, 3, 8),
    Kind("planes3_fixed", 1, 3, 8, version=4, palette="fixed8"),
    Kind("planes4", 1, 4, 16),
    Kind("packed2", 2, 1, 4),
    Kind("packed4", 4, 1, 16),
    Kind("indexed8", 8, 1, 256, palette="trailing"),
    Kind("grey8", 8, 1, 256, palette="grey"),
    Kind("truecolor24", 8, 3, 0, palette=None),
]
