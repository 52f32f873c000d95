"""The Pillow plugin reads every page kind, and the files other programs write, as they are."""

import io
import subprocess

import numpy as np
import pytest
from PIL import Image, ImageFile

import pcx_files
import pcxflt.pillow  # noqa: F401 - registers the plugin
from conftest import peer
from ppm import write_ppm

MODES = {
    "bilevel": "1",
    "two_colours": "P",
    "planes2": "P",
    "planes3": "P",
    "planes3_fixed": "P",
    "planes4": "P",
    "packed2": "P",
    "packed4": "P",
    "indexed8": "P",
    "grey8": "L",
    "truecolor24": "RGB",
}


def rgb_of(im):
    return np.asarray(im.convert("RGB"))


# Widths 1 and 3 have plane lines padded to an even length, which Pillow's
# own reader misreads at 24 bits.
@pytest.mark.parametrize("size", [(13, 7), (1, 3), (3, 2)], ids=lambda s: "%dx%d" % s)
@pytest.mark.parametrize("kind", pcx_files.KINDS, ids=lambda k: k.name)
@pytest.mark.parametrize("from_bytes", [False, True], ids=["path", "file_object"])
def test_every_page_kind_opens_in_its_mode(tmp_path, kind, size, from_bytes):
    data, rgb, indices, _ = kind.make(*size)
    path = tmp_path / "page.pcx"
    path.write_bytes(data)
    with Image.open(io.BytesIO(data) if from_bytes else path) as im:
        assert isinstance(im, pcxflt.pillow.PcxfltImageFile)
        assert (im.format, im.mode, im.size, im.n_frames) == ("PCX", MODES[kind.name], size, 1)
        np.testing.assert_array_equal(rgb_of(im), rgb)
        if im.mode == "P":
            np.testing.assert_array_equal(np.asarray(im), indices)


def test_dcx_pages_seek_in_any_order(tmp_path):
    kinds = pcx_files.KINDS
    made = [k.make(9 + n, 4, seed=n) for n, k in enumerate(kinds)]
    path = tmp_path / "book.dcx"
    path.write_bytes(pcx_files.dcx([m[0] for m in made]))
    with Image.open(path) as im:
        assert (im.format, im.n_frames, im.is_animated) == ("DCX", len(kinds), True)
        for frame in [0, 10, 3, 9, 1, 0]:
            im.seek(frame)
            assert im.tell() == frame
            assert (im.mode, im.size) == (MODES[kinds[frame].name], (9 + frame, 4))
            np.testing.assert_array_equal(rgb_of(im), made[frame][1])
        with pytest.raises(EOFError):
            im.seek(len(kinds))


def test_resolution_reaches_info(tmp_path):
    path = tmp_path / "fax.pcx"
    path.write_bytes(pcx_files.page(np.zeros((2, 8), np.uint8), bits=1, dpi=(204, 196)))
    with Image.open(path) as im:
        assert im.info["dpi"] == (204, 196)


def test_a_broken_file_raises_an_error_naming_it(tmp_path):
    path = tmp_path / "deep.pcx"
    path.write_bytes(pcx_files.page(np.zeros((2, 4), np.uint8), bits=8, planes=2))
    with pytest.raises(Exception, match="deep.pcx"):
        Image.open(path).load()


# --- files other programs write ----------------------------------------------


def two_colour_picture(width, height):
    red, blue = (200, 16, 16), (16, 40, 220)
    indices = pcx_files.sample_indices(height, width, 2)
    return np.where(indices[:, :, None] == 1, np.array(blue, np.uint8), np.array(red, np.uint8))


def palette_picture(width, height, colours, seed=0):
    palette = pcx_files.colour_palette(colours, seed)
    return palette[pcx_files.sample_indices(height, width, colours, seed)]


def run(args, stdout=None):
    subprocess.run(args, check=True, stdout=stdout, stderr=subprocess.PIPE)


def netpbm_pcx(tmp_path, picture, options):
    source = str(tmp_path / "source.ppm")
    write_ppm(source, picture)
    out = tmp_path / "netpbm.pcx"
    with open(out, "wb") as f:
        run([peer("ppmtopcx")] + options + [source], stdout=f)
    return out


def header(path):
    data = path.read_bytes()
    return data[3], data[65]  # bits per pixel, planes


# Layouts that Pillow's own reader shows wrongly are marked with why.
NETPBM_CASES = [
    ("1-bit palette (Pillow: black and white)", two_colour_picture(13, 7), [], (1, 1)),
    ("packed 4-bit (Pillow: cannot open)", palette_picture(13, 7, 16), ["-packed"], (4, 1)),
    ("packed 2-bit", palette_picture(13, 7, 4), ["-packed"], (2, 1)),
    ("four planes", palette_picture(13, 7, 16), [], (1, 4)),
    ("8-bit", palette_picture(13, 7, 200), ["-8bit"], (8, 1)),
    ("24-bit width 1", pcx_files.sample_rgb(5, 1), ["-24bit"], (8, 3)),
    ("24-bit width 3", pcx_files.sample_rgb(5, 3), ["-24bit"], (8, 3)),
    ("24-bit width 16", pcx_files.sample_rgb(5, 16), ["-24bit"], (8, 3)),
]


@pytest.mark.parametrize("name, picture, options, layout", NETPBM_CASES, ids=[c[0] for c in NETPBM_CASES])
def test_netpbm_files_show_their_colours(tmp_path, name, picture, options, layout):
    path = netpbm_pcx(tmp_path, picture, options)
    assert header(path) == layout, "ppmtopcx wrote another layout than this case is about"
    with Image.open(path) as im:
        np.testing.assert_array_equal(rgb_of(im), picture)


def imagemagick(*args):
    run([peer("convert")] + list(args))


@pytest.mark.parametrize("width", [1, 3, 13])
def test_imagemagick_24_bit_files_of_odd_widths(tmp_path, width):
    picture = pcx_files.sample_rgb(6, width)
    write_ppm(str(tmp_path / "source.ppm"), picture)
    imagemagick(str(tmp_path / "source.ppm"), "pcx:" + str(tmp_path / "im.pcx"))
    assert header(tmp_path / "im.pcx") == (8, 3)
    with Image.open(tmp_path / "im.pcx") as im:
        np.testing.assert_array_equal(rgb_of(im), picture)


def test_imagemagick_dcx_pages_each_keep_their_palette(tmp_path):
    # Pillow's own reader takes every 8-bit page's palette from the end of
    # the file, that is from the last page.
    pictures = [palette_picture(16, 9, 200, seed=1), pcx_files.sample_rgb(7, 5), palette_picture(11, 6, 180, seed=2)]
    args = []
    for n, picture in enumerate(pictures):
        source = str(tmp_path / ("page%d.ppm" % n))
        write_ppm(source, picture)
        args += ["(", source] + (["-type", "palette"] if n != 1 else []) + [")"]
    imagemagick(*args, "dcx:" + str(tmp_path / "im.dcx"))
    with Image.open(tmp_path / "im.dcx") as im:
        assert im.n_frames == 3
        for n, picture in enumerate(pictures):
            im.seek(n)
            assert im.mode == ("RGB" if n == 1 else "P")
            np.testing.assert_array_equal(rgb_of(im), picture)


@pytest.mark.parametrize("source", ["ppm", "png"])
@pytest.mark.parametrize("colours", ["truecolour", "palette"])
def test_graphicsmagick_files_show_their_colours(tmp_path, source, colours):
    # From PNG sources GraphicsMagick stores the plane lines uncoded
    # (encoding 0).
    gm = peer("gm")
    picture = pcx_files.sample_rgb(7, 13) if colours == "truecolour" else palette_picture(13, 7, 50)
    path = str(tmp_path / ("source." + source))
    if source == "ppm":
        write_ppm(path, picture)
    else:
        Image.fromarray(picture, "RGB").save(path)
    options = ["-type", "palette"] if colours == "palette" else []
    run([gm, "convert", path] + options + ["pcx:" + str(tmp_path / "gm.pcx")])
    with Image.open(tmp_path / "gm.pcx") as im:
        np.testing.assert_array_equal(rgb_of(im), picture)


PILLOW_WRITES = """
import sys
import numpy as np
from PIL import Image
mode, out = sys.argv[1], sys.argv[2]
rgb = np.load(sys.argv[3])
im = Image.fromarray(rgb, "RGB")
if mode == "P":
    im = im.quantize(256, dither=Image.Dither.NONE)
elif mode != "RGB":
    im = im.convert(mode, dither=Image.Dither.NONE) if mode == "1" else im.convert(mode)
im.save(out, "PCX")
np.save(sys.argv[4], np.asarray(im.convert("RGB")))
"""


@pytest.mark.parametrize("mode", ["1", "L", "P", "RGB"])
def test_files_of_pillows_own_writer(tmp_path, mode):
    # A separate interpreter, so that Pillow's own PCX writer does the saving.
    picture = palette_picture(21, 9, 64) if mode == "P" else pcx_files.sample_rgb(9, 21)
    np.save(tmp_path / "in.npy", picture)
    out = tmp_path / "pillow.pcx"
    run(["/usr/bin/python3", "-I", "-c", PILLOW_WRITES, mode, str(out), str(tmp_path / "in.npy"),
         str(tmp_path / "shown.npy")])
    shown = np.load(tmp_path / "shown.npy")
    with Image.open(out) as im:
        assert im.mode == mode
        np.testing.assert_array_equal(rgb_of(im), shown)


# --- saving -----------------------------------------------------------------


def image_of(mode):
    if mode == "P":
        picture = palette_picture(17, 6, 50)
        return Image.fromarray(picture, "RGB").quantize(64, dither=Image.Dither.NONE)
    # more than 256 colours
    return Image.fromarray(pcx_files.sample_rgb(24, 17), "RGB").convert(mode)


@pytest.mark.parametrize("mode, bits", [("1", 1), ("L", 8), ("P", 8), ("RGB", 24)])
def test_saved_pcx_files_read_back_as_saved(tmp_path, mode, bits):
    im = image_of(mode)
    im.save(tmp_path / "out.pcx")
    page = pcxflt.open(tmp_path / "out.pcx")[0]
    assert page.bits_per_pixel == bits
    np.testing.assert_array_equal(page.rgb(), rgb_of(im))
    with Image.open(tmp_path / "out.pcx") as back:
        assert back.mode == mode


def test_save_options_choose_depth_and_resolution(tmp_path):
    # The colours are reduced, and the warning names the file saved, never
    # the plugin's scratch copy.
    with pytest.warns(pcxflt.ConversionWarning, match="^%s: 8 bits: colours reduced" % (tmp_path / "out.pcx")):
        image_of("RGB").save(tmp_path / "out.pcx", bits=8, dpi=(150, 75))
    page = pcxflt.open(tmp_path / "out.pcx")[0]
    assert (page.bits_per_pixel, page.dpi) == (8, (150, 75))


def test_save_all_writes_every_frame_as_a_dcx_page(tmp_path):
    first, rest = image_of("P"), [image_of("RGB"), image_of("L"), image_of("1")]
    buffer = io.BytesIO()
    first.save(buffer, "DCX", save_all=True, append_images=rest)
    (tmp_path / "book.dcx").write_bytes(buffer.getvalue())
    doc = pcxflt.open(tmp_path / "book.dcx")
    assert [p.bits_per_pixel for p in doc] == [8, 24, 8, 1]
    for page, im in zip(doc, [first] + rest):
        np.testing.assert_array_equal(page.rgb(), rgb_of(im))
    with pytest.raises(ValueError, match="DCX"):
        first.save(tmp_path / "two.pcx", save_all=True, append_images=rest[:1])


def test_imagemagick_reads_every_page_of_a_saved_dcx(tmp_path):
    # 1-bit pages left out: ImageMagick 6.9 shows bit 1 as black whatever
    # the palette says, which is not how the format has it.
    convert = peer("convert")
    frames = [image_of("P"), image_of("RGB"), image_of("L"),
              Image.fromarray(palette_picture(9, 13, 16, seed=4), "RGB")]
    frames[0].save(tmp_path / "book.dcx", save_all=True, append_images=frames[1:])
    run([convert, str(tmp_path / "book.dcx"), str(tmp_path / "page-%d.ppm")])
    from ppm import read_pnm

    for n, im in enumerate(frames):
        np.testing.assert_array_equal(read_pnm(str(tmp_path / ("page-%d.ppm" % n))), rgb_of(im))


BEFORE = "from PIL import Image, PcxImagePlugin\nprint(type(Image.open(sys.argv[1])).__name__)\nimport pcxflt.pillow\n"
AFTER = "import pcxflt.pillow\nfrom PIL import Image\nprint('-')\nImage.init()\n"


@pytest.mark.parametrize("order, first", [(BEFORE, "PcxImageFile"), (AFTER, "-")], ids=["pillow_first", "plugin_first"])
def test_the_plugin_keeps_pcx_whichever_loads_first(tmp_path, order, first):
    # Pillow registers its own PCX plugin when it loads its plugins (on
    # the first file that its common ones do not open): before or after
    # this one, it must not take PCX back.
    import os
    import sys

    path = tmp_path / "page.pcx"
    path.write_bytes(pcx_files.KINDS[8].make(5, 3)[0])
    script = (
        "import sys\nsys.path.insert(0, %r)\n" % os.path.dirname(os.path.dirname(pcxflt.pillow.__file__))
        + order
        + "im = Image.open(sys.argv[1]); im.load()\nprint(type(im).__name__, im.mode)\n"
    )
    out = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[:2] == [first, "PcxfltImageFile P"]


# --- what Pillow's own plugins do -------------------------------------------


def unreadable_files():
    import struct

    eight = bytearray(pcx_files.KINDS[8].make(13, 7)[0])
    struct.pack_into("<h", eight, 8, -5)  # XMax before XMin: no width
    return {
        "sixteen_bits": pcx_files.page(np.zeros((2, 4), np.uint8), bits=8, planes=2),
        "text_after_a_blank_line": b"\nnot an image, only a line of text that starts with a newline\n" * 3,
        "dcx_listing_no_page": struct.pack("<I", pcx_files.DCX_MAGIC).ljust(4100, b"\0"),
        "header_cut_at_100_bytes": pcx_files.KINDS[8].make(13, 7)[0][:100],
        "no_width": bytes(eight),
    }


@pytest.mark.parametrize("name", sorted(unreadable_files()))
@pytest.mark.parametrize("from_bytes", [False, True], ids=["path", "file_object"])
def test_a_file_the_plugin_cannot_read_is_unidentified(tmp_path, name, from_bytes):
    from PIL import UnidentifiedImageError

    data = unreadable_files()[name]
    path = tmp_path / (name + ".pcx")
    path.write_bytes(data)
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(data) if from_bytes else path)


def cut_file(tmp_path, row):
    ends = []
    data, rgb, _, _ = pcx_files.KINDS[-1].make(21, 9, ends=ends)
    path = tmp_path / ("cut%d.pcx" % row)
    path.write_bytes(data[: ends[row] - 1])
    return path, rgb


def test_cut_data_is_a_truncated_image_unless_pillow_is_told_to_load_those(tmp_path, monkeypatch):
    path, rgb = cut_file(tmp_path, 4)
    with Image.open(path) as im:
        with pytest.raises(OSError, match="^image file is truncated .*row 5 of 9"):
            im.load()
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(path) as im:
        shown = rgb_of(im)
    np.testing.assert_array_equal(shown[:4], rgb[:4])
    assert not shown[5:].any()


def test_lines_too_short_for_the_width_are_a_truncated_image(tmp_path, monkeypatch):
    from test_cut_data import report_has, short_lines_page

    if not report_has(tmp_path, "missing_columns"):
        pytest.skip("this conversion library's report does not say which columns the lines leave out")
    path, indices = short_lines_page(tmp_path, 400)
    with Image.open(path) as im:
        with pytest.raises(OSError, match="^image file is truncated .*400 of its"):
            im.load()
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(path) as im:
        shown = np.asarray(im)
    np.testing.assert_array_equal(shown[:, :400], indices[:, :400])
    assert not shown[:, 400:].any()


@pytest.mark.parametrize("truncated_allowed", [False, True])
def test_a_page_without_one_complete_row_fails_to_load_either_way(tmp_path, monkeypatch, truncated_allowed):
    path, _ = cut_file(tmp_path, 0)
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", truncated_allowed)
    with Image.open(path) as im:
        with pytest.raises(OSError, match="^image file is truncated .*no image"):
            im.load()


@pytest.mark.parametrize("size", [(0, 5), (7, 0), (0, 0)])
@pytest.mark.parametrize("to", ["path", "file_object", "dcx_frame"])
def test_an_image_of_no_pixels_is_refused_naming_the_callers_target(tmp_path, size, to):
    empty = Image.new("RGB", size)
    target = tmp_path / "out.dcx"
    with pytest.raises(ValueError) as e:
        if to == "path":
            empty.save(target)
        elif to == "file_object":
            empty.save(io.BytesIO(), "PCX")
        else:
            image_of("RGB").save(target, save_all=True, append_images=[empty])
    text = str(e.value)
    assert ("the file object" if to == "file_object" else str(target)) in text
    assert "no pixels" in text and "pcxflt-pillow" not in text  # never the scratch copy


def few_colour_image(mode):
    picture = np.zeros((5, 9), np.uint8)
    picture[::2, 1::3] = 255
    if mode == "1":
        return Image.fromarray(picture.astype(bool))
    if mode == "L":
        return Image.fromarray(picture, "L")
    rgb = Image.fromarray(picture, "L").convert("RGB")
    return rgb.quantize(2, dither=Image.Dither.NONE) if mode == "P" else rgb


@pytest.mark.parametrize("mode, bits", [("1", 1), ("L", 8), ("P", 8), ("RGB", 24)])
def test_the_depth_follows_the_mode_not_the_colours(tmp_path, mode, bits):
    # Black and white pictures in every mode: the mode alone says the depth.
    im = few_colour_image(mode)
    im.save(tmp_path / "out.pcx")
    assert pcxflt.open(tmp_path / "out.pcx")[0].bits_per_pixel == bits
    with Image.open(tmp_path / "out.pcx") as back:
        assert back.mode == mode
        np.testing.assert_array_equal(rgb_of(back), rgb_of(im))


@pytest.mark.parametrize("mode", ["I;16", "I"])
def test_sixteen_bit_grey_is_scaled_to_eight_bits(tmp_path, mode):
    values = np.array([[0, 128, 255, 256, 32767, 32768, 65280, 65535]])
    im = Image.fromarray(values.astype(np.uint16 if mode == "I;16" else np.int32), mode)
    assert im.mode == mode
    im.save(tmp_path / "grey.pcx")
    with Image.open(tmp_path / "grey.pcx") as back:
        assert back.mode == "L"
        assert np.asarray(back).tolist() == [[0, 0, 1, 1, 127, 128, 254, 255]]


def test_a_page_of_four_8_bit_planes_opens_as_rgba(tmp_path):
    from test_read import rgba_picture

    picture = rgba_picture(7, 13)
    path = tmp_path / "book.dcx"
    path.write_bytes(pcx_files.dcx([pcx_files.KINDS[8].make(5, 4)[0], pcx_files.page(rgb=picture)]))
    with Image.open(path) as im:
        im.seek(1)
        assert (im.mode, im.size) == ("RGBA", (13, 7))
        np.testing.assert_array_equal(np.asarray(im), picture)
