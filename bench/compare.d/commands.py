"""How each program decodes a PCX (or DCX) file to PPM and encodes a PPM
to PCX: one command line per program and case, or None where the program
cannot do it."""

import dataclasses
import pathlib

PILLOW_DECODE = """
import sys
from PIL import Image
im = Image.open(sys.argv[1])
if getattr(im, "n_frames", 1) == 1:
    im.convert("RGB").save(sys.argv[2])
else:
    for i in range(im.n_frames):
        im.seek(i)
        im.convert("RGB").save(sys.argv[2] % (i + 1))
"""

# The decode alone, timed inside the process: a peer that writes nothing.
PILLOW_DECODE_IN_PROCESS = """
import sys, time
from PIL import Image
start = time.perf_counter()
im = Image.open(sys.argv[1])
im.load()
print(time.perf_counter() - start)
"""

# Colours mapped to a palette of at most 256 entries: exact when the image
# has no more colours than that (the check after the first run says so).
PILLOW_ENCODE = """
import sys
from PIL import Image
im = Image.open(sys.argv[1])
if sys.argv[3] != "24":
    im = im.convert("P", palette=Image.ADAPTIVE, colors=256)
im.save(sys.argv[2])
"""


@dataclasses.dataclass
class Command:
    argv: list
    stdout: pathlib.Path = None  # programs that write to standard output
    reports_time: bool = False   # prints its own time on standard output


# Names in table order; pcxtool first.
TOOLS = ["pcxtool", "imagemagick", "graphicsmagick", "netpbm", "pillow"]
IN_PROCESS = "pillow in-process"


def decode(tool, programs, sample, out):
    """out: the PPM to write; for a DCX file a pattern with %d (pages from 1)."""
    src = str(sample.pcx)
    multi = sample.pages > 1
    if tool == "pcxtool":
        return Command([str(programs["pcxtool"]), "convert", src, str(out)])
    if tool == "imagemagick":
        # -depth 8: PPM at maxval 255 also for pages of fewer bits.
        return Command([programs["imagemagick"], src, "-depth", "8", str(out)])
    if tool == "graphicsmagick":
        adjoin = ["+adjoin"] if multi else []
        return Command([programs["graphicsmagick"], "convert", src, "-depth", "8", *adjoin,
                        str(out)])
    if tool == "netpbm":
        return None if multi else Command([programs["netpbm_decode"], src], stdout=out)
    if tool == "pillow":
        return Command([programs["pillow"], "-c", PILLOW_DECODE, src, str(out)])
    if tool == IN_PROCESS:
        if multi:
            return None
        return Command([programs["pillow"], "-c", PILLOW_DECODE_IN_PROCESS, src],
                       reports_time=True)
    raise KeyError(tool)


# Every program at its defaults: whatever layout and level it picks itself.
PILLOW_TO_PNG = """
import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2])
"""

PNG_TOOLS = ["pcxtool", "imagemagick", "graphicsmagick", "pillow"]


def to_png(tool, programs, sample, out):
    src = str(sample.pcx)
    if tool == "pcxtool":
        return Command([str(programs["pcxtool"]), "convert", src, str(out)])
    if tool == "imagemagick":
        return Command([programs["imagemagick"], src, str(out)])
    if tool == "graphicsmagick":
        return Command([programs["graphicsmagick"], "convert", src, str(out)])
    if tool == "pillow":
        return Command([programs["pillow"], "-c", PILLOW_TO_PNG, src, str(out)])
    raise KeyError(tool)


def load_in_process(tool, programs, sample):
    """The page loaded inside one process, timed by the program itself."""
    if tool == "pcxtool":
        return Command([str(programs["inproc"]), "pcxflt", str(programs["module"]),
                        str(sample.pcx), str(sample.ppm)], reports_time=True)
    if tool == "freeimage":
        return Command([str(programs["inproc"]), "freeimage", str(sample.pcx),
                        str(sample.ppm)], reports_time=True)
    raise KeyError(tool)


def reduce(tool, programs, ppm, out):
    """True colour to an 8-bit PCX of at most 256 colours."""
    if tool == "pcxtool":
        return Command([str(programs["pcxtool"]), "convert", "--depth", "8", str(ppm), str(out)])
    if tool == "imagemagick":
        return Command([programs["imagemagick"], str(ppm), "-colors", "256", str(out)])
    raise KeyError(tool)


def encode(tool, programs, sample, ppm, out):
    depth = str(sample.depth)
    if tool == "pcxtool":
        return Command([str(programs["pcxtool"]), "convert", "--depth", depth, str(ppm), str(out)])
    if tool in ("imagemagick", "graphicsmagick"):
        prefix = ([programs["imagemagick"]] if tool == "imagemagick"
                  else [programs["graphicsmagick"], "convert"])
        # A PPM reads as true colour; ask for a palette, without dithering
        # so that an image of few colours keeps them exactly.
        kind = ["-type", "TrueColor"] if depth == "24" else ["+dither", "-type", "Palette"]
        return Command([*prefix, str(ppm), *kind, str(out)])
    if tool == "netpbm":
        # ppmtopcx picks the fewest planes itself; at 8 and 24 bits it is told.
        flag = {"8": ["-8bit"], "24": ["-24bit"]}.get(depth, [])
        return Command([programs["netpbm_encode"], *flag, str(ppm)], stdout=out)
    if tool == "pillow":
        return Command([programs["pillow"], "-c", PILLOW_ENCODE, str(ppm), str(out), depth])
    raise KeyError(tool)
