"""The images compared: made by the repository's own generator, each as a
PCX file and as the PPM of its pixels (the reference every output is
checked against)."""

import dataclasses
import pathlib
import struct
import subprocess

DCX_MAGIC = 0x3ADE68B1


@dataclasses.dataclass
class Sample:
    key: str           # file stem and the case's short name
    title: str         # as the table prints it
    kind: str          # content kind of the generator
    storage: str       # "1", "4planar", "4packed", "8" or "24"
    width: int
    height: int
    grey: bool = False
    pages: int = 1     # above 1: a DCX file of that many copies of the page
    pcx: pathlib.Path = None
    ppm: pathlib.Path = None  # one page's reference

    @property
    def depth(self):
        return {"1": 1, "4planar": 4, "4packed": 4, "8": 8, "24": 24}[self.storage]

    @property
    def decoded_bytes(self):
        """Decoded row bytes at the file's own depth, all pages: what MB/s counts."""
        planes, bits = {"1": (1, 1), "4planar": (4, 1), "4packed": (1, 4),
                        "8": (1, 8), "24": (3, 8)}[self.storage]
        line = (self.width * bits + 15) // 16 * 2
        return self.height * planes * line * self.pages


def standard_samples(quick):
    """The five single images and the DCX file of the comparison."""
    side = 1000 if quick else 4000
    page_w, page_h = (620, 877) if quick else (2480, 3508)  # A4 at 75 / 300 dpi
    return [
        Sample("photo24", "24-bit photo-like", "photo", "24", side, side),
        Sample("photo8", "8-bit photo-like", "photo", "8", side, side),
        Sample("colours16", "16 colours, 4 planes", "photo", "4planar", side, side),
        Sample("document8", "8-bit document", "document", "8", side, side, grey=True),
        Sample("noise8", "8-bit noise", "noise", "8", side, side),
        Sample("pages8", "DCX, 8 pages of 8-bit document", "document", "8", page_w, page_h,
               grey=True, pages=8),
    ]


def png_samples(quick, standard):
    """The PCX -> PNG cases: three of the standard images and a 1-bit page."""
    side = 1000 if quick else 4000
    chosen = [s for s in standard if s.key in ("photo24", "photo8", "document8")]
    return chosen + [Sample("document1", "1-bit document", "document", "1", side, side)]


def reduction_sample(quick):
    """A true-colour photo reduced to 256 colours."""
    width, height = (1600, 1200) if quick else (6400, 4800)
    return Sample("reduce24", f"24-bit photo-like {width} x {height}", "photo", "24",
                  width, height)


def make(tool, sample, directory, repeat=1, reference=True):
    """Writes the sample's file (and reference PPM) into directory."""
    directory = pathlib.Path(directory)
    page = directory / (sample.key + ("-page.pcx" if sample.pages > 1 else ".pcx"))
    ppm = directory / (sample.key + ".ppm") if reference else None
    cmd = [str(tool), "make", sample.kind, sample.storage, str(sample.width), str(sample.height),
           str(page)]
    if ppm:
        cmd.append(str(ppm))
    if repeat > 1:
        cmd += ["--repeat", str(repeat)]
    if sample.grey:
        cmd.append("--grey")
    subprocess.run(cmd, check=True)
    sample.ppm = ppm
    if sample.pages > 1:
        sample.pcx = directory / (sample.key + ".dcx")
        write_dcx(sample.pcx, [page.read_bytes()] * sample.pages)
        page.unlink()
    else:
        sample.pcx = page
    return sample


def write_dcx(path, pages):
    """A DCX file: the magic, the page offsets, a 0, then the pages."""
    directory_bytes = 4 * (len(pages) + 2)
    offsets, at = [], directory_bytes
    for page in pages:
        offsets.append(at)
        at += len(page)
    with open(path, "wb") as out:
        out.write(struct.pack("<%dI" % (len(pages) + 2), DCX_MAGIC, *offsets, 0))
        for page in pages:
            out.write(page)
