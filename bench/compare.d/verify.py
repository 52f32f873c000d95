"""Checks that a program's output is right before its time counts:
decoded PPMs must hold the reference pixels, encoded PCX files must give
the input back when the plain reader of pcxflt_samples decodes them."""

import pathlib
import re
import subprocess


def read_pnm(path):
    """(width, height, channels, pixel bytes) of a binary PPM or PGM of
    maxval 255; raises ValueError for anything else."""
    data = pathlib.Path(path).read_bytes()
    fields, at = [], 2
    magic = data[:2]
    if magic not in (b"P6", b"P5"):
        raise ValueError(f"{path.name}: not a binary PPM or PGM ({magic!r})")
    while len(fields) < 3:
        m = re.compile(rb"(?:\s|#[^\n]*\n)*(\d+)").match(data, at)
        if not m:
            raise ValueError(f"{path.name}: bad header")
        fields.append(int(m.group(1)))
        at = m.end()
    width, height, maxval = fields
    if maxval != 255:
        raise ValueError(f"{path.name}: maxval {maxval}, expected 255")
    channels = 3 if magic == b"P6" else 1
    pixels = memoryview(data)[at + 1:at + 1 + width * height * channels]
    if len(pixels) != width * height * channels:
        raise ValueError(f"{path.name}: pixel data ends early")
    return width, height, channels, pixels


def same_image(out_path, ref_path):
    """None when out holds the reference's pixels, else what differs."""
    try:
        w, h, channels, got = read_pnm(out_path)
        rw, rh, _, want = read_pnm(ref_path)
    except (OSError, ValueError) as error:
        return str(error)
    if (w, h) != (rw, rh):
        return f"{w} x {h}, expected {rw} x {rh}"
    if channels == 1:
        # A grey image is right when all three channels of the reference equal it.
        if all(bytes(want[c::3]) == bytes(got) for c in range(3)):
            return None
        return "grey pixels differ from the reference"
    got, want = bytes(got), bytes(want)
    if got == want:
        return None
    first = first_difference(got, want)
    return f"pixel ({first // 3 % w}, {first // 3 // w}) differs"


def first_difference(a, b, block=1 << 16):
    for start in range(0, len(a), block):
        if a[start:start + block] != b[start:start + block]:
            return next(i for i in range(start, start + block) if a[i] != b[i])
    return len(a)


def page_outputs(pattern, pages):
    """The files a multi-page decode wrote for pattern 'x-%d.ppm', in page
    order, whichever number the program starts counting from."""
    pattern = pathlib.Path(pattern)
    head, tail = pattern.name.split("%d")
    found = []
    for path in pattern.parent.glob(head + "*" + tail):
        number = path.name[len(head):len(path.name) - len(tail)]
        if number.isdigit():
            found.append((int(number), path))
    found.sort()
    return [path for _, path in found] if len(found) == pages else None


def decoded_right(sample, out):
    if sample.pages == 1:
        return same_image(out, sample.ppm)
    outputs = page_outputs(out, sample.pages)
    if outputs is None:
        return f"did not write {sample.pages} page files"
    for number, path in enumerate(outputs, 1):
        wrong = same_image(path, sample.ppm)
        if wrong:
            return f"page {number}: {wrong}"
    return None


def encoded_right(sample_tool, pcx, ppm):
    done = subprocess.run([str(sample_tool), "check", str(pcx), str(ppm)],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode == 0:
        return None
    return done.stderr.strip().splitlines()[-1] if done.stderr.strip() else "check failed"


def png_right(sample, png):
    """None when the PNG (decoded by Pillow, not by the writer's own code)
    holds the reference's colours."""
    try:
        from PIL import Image
        with Image.open(png) as im:
            got = im.convert("RGB").tobytes()
        _, _, _, want = read_pnm(sample.ppm)
    except (OSError, ValueError, ImportError) as error:
        return str(error)
    if got == bytes(want):
        return None
    if len(got) != len(want):
        return "the PNG's size differs from the reference"
    first = first_difference(got, bytes(want))
    return f"pixel ({first // 3 % sample.width}, {first // 3 // sample.width}) differs"


def psnr(reference_ppm, decoded_ppm):
    """Peak signal-to-noise ratio in dB of a decoded image against the
    reference, over the three channels."""
    import numpy
    _, _, _, want = read_pnm(reference_ppm)
    _, _, channels, got = read_pnm(decoded_ppm)
    if channels != 3 or len(got) != len(want):
        raise ValueError("decoded image does not match the reference's layout")
    a = numpy.frombuffer(bytes(want), dtype=numpy.uint8).astype(numpy.int32)
    b = numpy.frombuffer(bytes(got), dtype=numpy.uint8).astype(numpy.int32)
    mse = float(numpy.mean((a - b) ** 2))
    return float("inf") if mse == 0 else 10 * numpy.log10(255.0 ** 2 / mse)
