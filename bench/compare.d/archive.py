"""Fax and document archives: a 20-page 1-bit fax DCX to PDF and to
multi-page TIFF, and a 4000 x 4000 24-bit page to PDF beside the same
page to PNG. Like for like: every program writes the same lossless pages,
and every output is decoded by a reader that is not the writer (poppler's
pdfimages for PDF, Pillow for TIFF) and compared with the reference before
its time counts."""

import pathlib
import shutil
import struct
import subprocess

import commands
import measure
import samples as samples_mod
import verify

FAX_WIDTH, FAX_HEIGHT = 1728, 2200
FAX_DPI = (204, 196)


class Tools:
    """The archive tools beside the image peers, found on this machine."""

    def __init__(self):
        self.pdfimages = shutil.which("pdfimages")
        self.qpdf = shutil.which("qpdf")
        self.img2pdf = shutil.which("img2pdf")
        self.tiffcp = shutil.which("tiffcp")


def fax_sample(sample_tool, directory, quick):
    """A DCX of fax pages (printed text, 1 bit) at fax resolution."""
    pages = 4 if quick else 20
    sample = samples_mod.Sample("fax1", f"fax DCX, {pages} pages of 1-bit {FAX_WIDTH} x "
                                f"{FAX_HEIGHT}", "fax", "1", FAX_WIDTH, FAX_HEIGHT,
                                pages=pages)
    samples_mod.make(sample_tool, sample, directory)
    # The generator writes no resolution; a fax has one (HDpi, VDpi at byte 12
    # of each page's header).
    data = bytearray(sample.pcx.read_bytes())
    offsets = []
    for i in range(1024):
        (offset,) = struct.unpack_from("<I", data, 4 + 4 * i)
        if offset == 0:
            break
        offsets.append(offset)
    for offset in offsets:
        struct.pack_into("<hh", data, offset + 12, *FAX_DPI)
    sample.pcx.write_bytes(bytes(data))
    return sample


def _pages_right(sample, pngs):
    """None when the decoded page images hold the reference pixels."""
    try:
        from PIL import Image
        _, _, _, want = verify.read_pnm(sample.ppm)
        want = bytes(want)
        if len(pngs) != sample.pages:
            return f"{len(pngs)} pages, expected {sample.pages}"
        for number, png in enumerate(pngs, 1):
            with Image.open(png) as im:
                if im.convert("RGB").tobytes() != want:
                    return f"page {number} differs from the reference"
    except (OSError, ValueError, ImportError) as error:
        return str(error)
    return None


def pdf_right(tools, sample, pdf):
    """Every image poppler finds in the PDF, in order, equals the page."""
    if not tools.pdfimages:
        return "pdfimages (poppler-utils) is not installed"
    prefix = pdf.with_suffix("")
    extracted = pathlib.Path(str(prefix) + "-img")
    done = subprocess.run([tools.pdfimages, "-png", str(pdf), str(extracted)],
                          stderr=subprocess.PIPE, text=True)
    pngs = sorted(extracted.parent.glob(extracted.name + "-*.png"))
    try:
        if done.returncode != 0:
            return "pdfimages: " + done.stderr.strip()[-200:]
        wrong = _pages_right(sample, pngs)
        if wrong:
            return wrong
        if tools.qpdf:
            check = subprocess.run([tools.qpdf, "--check", str(pdf)], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
            if check.returncode != 0:
                return "qpdf --check: " + check.stdout.strip()[-200:]
        return None
    finally:
        for png in pngs:
            png.unlink()


def tiff_right(sample, tiff):
    """Every page of the TIFF, as Pillow decodes it, equals the page."""
    try:
        from PIL import Image, ImageSequence
        _, _, _, want = verify.read_pnm(sample.ppm)
        want = bytes(want)
        with Image.open(tiff) as im:
            pages = 0
            for number, frame in enumerate(ImageSequence.Iterator(im), 1):
                pages += 1
                if frame.convert("RGB").tobytes() != want:
                    return f"page {number} differs from the reference"
        if pages != sample.pages:
            return f"{pages} pages, expected {sample.pages}"
    except (OSError, ValueError, ImportError) as error:
        return str(error)
    return None


def _g4_reference(programs, tools, sample, out):
    """The same pages as a Group 4 TIFF, one strip a page, made by libtiff's
    tiffcp from GraphicsMagick's uncompressed TIFF: img2pdf's input, and
    the size the TIFF output is held to. Returns (uncompressed, Group 4)."""
    if not (programs.get("graphicsmagick") and tools.tiffcp):
        return None, None
    plain = out / "fax-plain.tif"
    g4 = out / "fax-reference-g4.tif"
    subprocess.run([programs["graphicsmagick"], "convert", str(sample.pcx), "-compress", "None",
                    str(plain)], check=True)
    subprocess.run([tools.tiffcp, "-c", "g4", "-r", str(FAX_HEIGHT), str(plain), str(g4)],
                   check=True)
    return (plain, g4) if tiff_right(sample, g4) is None else (None, None)


def fax_pdf_entries(programs, tools, sample, out, g4):
    """DCX -> PDF: pcxtool and GraphicsMagick from the DCX, ImageMagick
    (whose default policy refuses PDF), img2pdf from the Group 4 TIFF of
    the same pages, the lossless reference (not a peer: its input differs)."""
    entries = []
    src = str(sample.pcx)
    for tool in ("pcxtool", "graphicsmagick", "imagemagick", "img2pdf"):
        target = out / f"fax-{tool}.pdf"
        if tool == "pcxtool":
            argv = [str(programs["pcxtool"]), "convert", src, str(target)]
        elif tool == "graphicsmagick" and programs.get("graphicsmagick"):
            argv = [programs["graphicsmagick"], "convert", src, str(target)]
        elif tool == "imagemagick" and programs.get("imagemagick"):
            argv = [programs["imagemagick"], src, str(target)]
        elif tool == "img2pdf" and tools.img2pdf and g4:
            argv = [tools.img2pdf, "-o", str(target), str(g4)]
        else:
            entries.append(measure.Entry(tool, None, [], None, problem="not installed"))
            continue
        check = (lambda t=target: pdf_right(tools, sample, t))
        entries.append(measure.Entry(tool, measure_command(argv), [target], check,
                                     peer=tool in ("graphicsmagick", "imagemagick")))
    return entries


def fax_tiff_entries(programs, tools, sample, out, plain):
    """DCX -> multi-page Group 4 TIFF: pcxtool, ImageMagick and
    GraphicsMagick; tiffcp's Group 4 TIFF of the same pages is the size
    reference."""
    entries = []
    src = str(sample.pcx)
    for tool in ("pcxtool", "imagemagick", "graphicsmagick"):
        target = out / f"fax-{tool}.tif"
        if tool == "pcxtool":
            argv = [str(programs["pcxtool"]), "convert", src, str(target)]
        elif tool == "imagemagick" and programs.get("imagemagick"):
            argv = [programs["imagemagick"], src, "-compress", "Group4", str(target)]
        elif tool == "graphicsmagick" and programs.get("graphicsmagick"):
            argv = [programs["graphicsmagick"], "convert", src, "-compress", "Group4",
                    str(target)]
        else:
            entries.append(measure.Entry(tool, None, [], None, problem="not installed"))
            continue
        check = (lambda t=target: tiff_right(sample, t))
        entries.append(measure.Entry(tool, measure_command(argv), [target], check,
                                     peer=tool != "pcxtool"))
    if plain:
        # libtiff's own Group 4 coder on the same pages, from an
        # uncompressed TIFF rather than the DCX: timed for information, and
        # the size the TIFF output is held to.
        target = out / "fax-tiffcp.tif"
        argv = [tools.tiffcp, "-c", "g4", "-r", str(FAX_HEIGHT), str(plain), str(target)]
        entries.append(measure.Entry("tiffcp -c g4", measure_command(argv), [target],
                                     lambda t=target: tiff_right(sample, t), peer=False))
    return entries


def big_pdf_entries(programs, tools, sample, out):
    """A 4000 x 4000 24-bit page to PDF and, for comparison, to PNG."""
    entries = []
    for kind in ("pdf", "png"):
        target = out / f"{sample.key}-pcxtool.{kind}"
        argv = [str(programs["pcxtool"]), "convert", str(sample.pcx), str(target)]
        if kind == "pdf":
            check = (lambda t=target: pdf_right(tools, sample, t))
        else:
            check = (lambda t=target: verify.png_right(sample, t))
        entries.append(measure.Entry(f"pcxtool -> {kind.upper()}", measure_command(argv),
                                     [target], check, peer=kind == "png"))
    return entries


def measure_command(argv):
    return commands.Command(argv)


def cases(sample_tool, programs, photo24, workdir, quick):
    """The three archive cases, (sample, entries) each, not yet timed."""
    tools = Tools()
    images = pathlib.Path(workdir) / "archive"
    images.mkdir(exist_ok=True)
    fax = fax_sample(sample_tool, images, quick)
    plain, g4 = _g4_reference(programs, tools, fax, images)
    pdf_sample = samples_mod.Sample(fax.key, fax.title + " -> PDF", fax.kind, fax.storage,
                                    fax.width, fax.height, pages=fax.pages, pcx=fax.pcx,
                                    ppm=fax.ppm)
    tiff_sample = samples_mod.Sample(fax.key, fax.title + " -> TIFF", fax.kind, fax.storage,
                                     fax.width, fax.height, pages=fax.pages, pcx=fax.pcx,
                                     ppm=fax.ppm)
    big = samples_mod.Sample(photo24.key, photo24.title + " -> PDF / PNG", photo24.kind,
                             photo24.storage, photo24.width, photo24.height, pcx=photo24.pcx,
                             ppm=photo24.ppm)
    return {
        "pdf": (pdf_sample, fax_pdf_entries(programs, tools, fax, images, g4)),
        "tiff": (tiff_sample, fax_tiff_entries(programs, tools, fax, images, plain)),
        "big": (big, big_pdf_entries(programs, tools, photo24, images)),
    }


def _entry(entries, tool):
    return next((e for e in entries if e.tool == tool), None)


def section(report, archive, size_column):
    report.timed("Fax and document archives (every output decoded by poppler or Pillow and "
                 "compared first)",
                 [archive["pdf"], archive["tiff"], archive["big"]], size_column, "output size")


def targets(report, archive):
    """Times as the other targets take them: the median over rounds of the
    time over the reference's in the same round."""
    _, pdf = archive["pdf"]
    mine, gm, ref = _entry(pdf, "pcxtool"), _entry(pdf, "graphicsmagick"), _entry(pdf, "img2pdf")
    if mine and mine.size and ref and ref.size:
        ratio = mine.size / ref.size
        report.target("fax DCX -> PDF: size <= 1.01 x img2pdf's of the Group 4 TIFF",
                      f"{ratio:.3f} ({mine.size / 1e3:.0f} KB vs {ref.size / 1e3:.0f} KB)",
                      ratio <= 1.01)
    else:
        report.target("fax DCX -> PDF: size <= 1.01 x img2pdf's of the Group 4 TIFF",
                      "not measured", False)
    ratio = measure.ratio_to_fastest_peer(mine, pdf) if mine and gm and gm.times else None
    report.target("fax DCX -> PDF: time <= 0.2 x GraphicsMagick's",
                  "not measured" if ratio is None else f"{ratio:.3f}",
                  ratio is not None and ratio <= 0.2)

    _, tiff = archive["tiff"]
    mine = _entry(tiff, "pcxtool")
    fastest = measure.fastest_peer(tiff)
    ratio = measure.ratio_to_fastest_peer(mine, tiff) if mine else None
    report.target("fax DCX -> TIFF: time <= 0.2 x the faster of ImageMagick and GraphicsMagick",
                  "not measured" if ratio is None else f"{ratio:.3f} (vs {fastest.tool})",
                  ratio is not None and ratio <= 0.2)
    ref = _entry(tiff, "tiffcp -c g4")
    if mine and mine.size and ref and ref.size:
        report.target("fax DCX -> TIFF: size <= tiffcp -c g4 of the same pages",
                      f"{mine.size / 1e3:.0f} KB vs {ref.size / 1e3:.0f} KB",
                      mine.size <= ref.size)
    else:
        report.target("fax DCX -> TIFF: size <= tiffcp -c g4 of the same pages", "not measured",
                      False)

    _, big = archive["big"]
    pdf = _entry(big, "pcxtool -> PDF")
    ratio = measure.ratio_to_fastest_peer(pdf, big) if pdf else None
    report.target("4000 x 4000 24-bit page -> PDF: <= 1.5 x the same page -> PNG",
                  "not measured" if ratio is None else f"{ratio:.2f}",
                  ratio is not None and ratio <= 1.5)
