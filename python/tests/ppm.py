"""Reading and writing binary PNM files (P4, P5, P6) for the tests."""

import numpy as np


def _tokens(data, count, at):
    out = []
    while len(out) < count:
        while data[at : at + 1].isspace():
            at += 1
        if data[at : at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at : at + 1].isspace():
            at += 1
        out.append(int(data[start:at]))
    return out, at + 1


def read_pnm(path):
    """RGB array of a P4, P5 or P6 file."""
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:2]
    if magic == b"P4":
        (w, h), at = _tokens(data, 2, 2)
        rows = np.frombuffer(data, np.uint8, h * ((w + 7) // 8), at).reshape(h, -1)
        bits = np.unpackbits(rows, axis=1, count=w)
        grey = np.where(bits == 1, 0, 255).astype(np.uint8)
        return np.repeat(grey[:, :, None], 3, 2)
    (w, h, maxval), at = _tokens(data, 3, 2)
    assert maxval == 255, "only 8-bit PNM here"
    if magic == b"P5":
        grey = np.frombuffer(data, np.uint8, w * h, at).reshape(h, w)
        return np.repeat(grey[:, :, None], 3, 2)
    assert magic == b"P6", magic
    return np.frombuffer(data, np.uint8, w * h * 3, at).reshape(h, w, 3)


def write_ppm(path, rgb):
    h, w, _ = rgb.shape
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(np.ascontiguousarray(rgb, np.uint8).tobytes())


def write_pbm(path, black):
    """P4 from a boolean array (True is black)."""
    h, w = black.shape
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (w, h))
        f.write(np.packbits(black.astype(np.uint8), axis=1).tobytes())
