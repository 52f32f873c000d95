"""pcxflt.write, convert, add_page and delete_page: pixels kept, pcxtool's depths, files never damaged."""

import os
import stat
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from PIL import Image

import pcx_files
import pcxflt

BW = np.array([[0, 0, 0], [255, 255, 255]], np.uint8)


def photo(h=17, w=33):
    return pcx_files.sample_rgb(h, w)  # far more than 256 colours


def few_colours(h=9, w=14, n=40):
    return pcx_files.colour_palette(n)[pcx_files.sample_indices(h, w, n)]


def bw_rgb(h=6, w=19):
    return BW[pcx_files.sample_indices(h, w, 2)]


def indexed(n, h=7, w=12):
    return pcx_files.sample_indices(h, w, n), pcx_files.colour_palette(n)


def pil(mode):
    if mode == "P":
        i, p = indexed(30)
        im = Image.frombytes("P", (i.shape[1], i.shape[0]), i.tobytes())
        im.putpalette(p.tobytes())
        return im
    return Image.fromarray(photo(), "RGB").convert(mode)


# (name, image, keywords, bits per pixel written, colours expected back)
ROUND_TRIPS = [
    ("photo_24", photo(), {}, 24, photo()),
    ("few_colours_8", few_colours(), {}, 8, few_colours()),
    ("black_white_rgb_1", bw_rgb(), {}, 1, bw_rgb()),
    ("two_colours_not_bw_8", np.where(bw_rgb() == 0, 40, 200).astype(np.uint8), {}, 8,
     np.where(bw_rgb() == 0, 40, 200).astype(np.uint8)),
    ("grey_8", photo()[..., 1], {}, 8, np.repeat(photo()[..., 1:2], 3, 2)),
    ("grey_black_white_1", bw_rgb()[..., 0], {}, 1, bw_rgb()),
    ("bool_1", bw_rgb()[..., 0] == 255, {}, 1, bw_rgb()),
    ("indexed_8", indexed(40)[0], {"palette": indexed(40)[1]}, 8, indexed(40)[1][indexed(40)[0]]),
    ("indexed_16_stays_8", indexed(16)[0], {"palette": indexed(16)[1]}, 8, indexed(16)[1][indexed(16)[0]]),
    ("white_black_palette_1", indexed(2)[0], {"palette": BW[::-1]}, 1, BW[::-1][indexed(2)[0]]),
    ("depth_4_indexed", indexed(16)[0], {"palette": indexed(16)[1], "depth": 4}, 4,
     indexed(16)[1][indexed(16)[0]]),
    ("depth_4_few_colours", few_colours(n=12), {"depth": 4}, 4, few_colours(n=12)),
    ("depth_24_indexed", indexed(40)[0], {"palette": indexed(40)[1], "depth": 24}, 24,
     indexed(40)[1][indexed(40)[0]]),
    ("depth_8_bw_rgb", bw_rgb(), {"depth": 8}, 8, bw_rgb()),
    ("pil_1", pil("1"), {}, 1, np.asarray(pil("1").convert("RGB"))),
    ("pil_L", pil("L"), {}, 8, np.asarray(pil("L").convert("RGB"))),
    ("pil_P", pil("P"), {}, 8, np.asarray(pil("P").convert("RGB"))),
    ("pil_RGB", pil("RGB"), {}, 24, photo()),
]


@pytest.mark.parametrize("name, image, kw, bits, colours", ROUND_TRIPS, ids=[c[0] for c in ROUND_TRIPS])
def test_written_pages_read_back_at_the_chosen_depth(tmp_path, name, image, kw, bits, colours):
    path = tmp_path / "out.pcx"
    pcxflt.write(path, image, **kw)
    page = pcxflt.open(path)[0]
    assert page.bits_per_pixel == bits
    np.testing.assert_array_equal(page.rgb(), colours)


def test_indexed_images_keep_their_indices_and_palette(tmp_path):
    indices, palette = indexed(40)
    pcxflt.write(tmp_path / "out.pcx", indices, palette=palette)
    page = pcxflt.open(tmp_path / "out.pcx")[0]
    np.testing.assert_array_equal(page.indices(), indices)
    np.testing.assert_array_equal(page.palette[:40], palette)


def test_grey_pages_keep_their_levels(tmp_path):
    # As pcxtool converts a PGM file: an exact palette of the levels used.
    grey = photo()[..., 0]
    pcxflt.write(tmp_path / "out.pcx", grey)
    page = pcxflt.open(tmp_path / "out.pcx")[0]
    assert page.bits_per_pixel == 8
    np.testing.assert_array_equal(page.rgb(), np.repeat(grey[..., None], 3, 2))


def luminance(rgb):
    r, g, b = (rgb[..., i].astype(int) for i in range(3))
    return (299 * r + 587 * g + 114 * b + 500) // 1000


def test_depth_1_is_black_and_white_by_luminance(tmp_path):
    # pcxtool's --depth 1: dithered by default, a threshold with dither="none".
    pcxflt.write(tmp_path / "plain.pcx", photo(), depth=1, dither="none")
    pcxflt.write(tmp_path / "dithered.pcx", photo(), depth=1)
    plain, dithered = (pcxflt.open(tmp_path / n)[0] for n in ("plain.pcx", "dithered.pcx"))
    np.testing.assert_array_equal(plain.palette, BW)
    np.testing.assert_array_equal(plain.indices(), (luminance(photo()) >= 128).astype(np.uint8))
    assert dithered.bits_per_pixel == 1
    assert not np.array_equal(dithered.indices(), plain.indices())
    assert abs(dithered.indices().mean() * 255 - luminance(photo()).mean()) < 20


@pytest.mark.parametrize("depth, most", [(4, 16), (8, 256)])
def test_a_reduced_depth_reduces_the_colours_as_pcxtool_does(tmp_path, depth, most):
    y, x = np.mgrid[0:60, 0:80]
    big = np.dstack([x * 3, y * 4, (x + y) * 2]).astype(np.uint8)  # smooth, 4800 colours
    with pytest.warns(pcxflt.ConversionWarning, match="colours reduced to"):
        pcxflt.write(tmp_path / "out.pcx", big, depth=depth)
    page = pcxflt.open(tmp_path / "out.pcx")[0]
    assert page.bits_per_pixel == depth
    assert len(np.unique(page.indices())) <= most
    # Dithered: seen in 4 x 4 blocks the colours stay close (the nearest
    # colours of a fixed 6 x 6 x 6 cube are off by 9.8 here).
    def blocks(a):
        return a.astype(float).reshape(15, 4, 20, 4, 3).mean(axis=(1, 3))

    error = np.abs(blocks(page.rgb()) - blocks(big)).mean()
    assert error < (8 if depth == 4 else 2)


@pytest.mark.parametrize(
    "image",
    [
        np.dstack([np.full((4, 6, 3), 200, np.uint8), np.tile(np.array([255, 255, 255, 0, 0, 0], np.uint8), (4, 1))]),
        "pil",
    ],
    ids=["numpy_rgba", "pil_rgba"],
)
def test_alpha_is_composited_onto_white_with_a_warning(tmp_path, image):
    rgba = np.zeros((4, 6, 4), np.uint8)
    rgba[..., 0] = 200
    rgba[:, :3, 3] = 255  # left half opaque red, right half transparent
    if isinstance(image, str):
        image = Image.fromarray(rgba, "RGBA")
        left = [200, 0, 0]
    else:
        left = [200, 200, 200]
    with pytest.warns(pcxflt.ConversionWarning, match="transparency composited onto white"):
        pcxflt.write(tmp_path / "out.pcx", image)
    got = pcxflt.read(tmp_path / "out.pcx")
    assert (got[:, :3] == left).all() and (got[:, 3:] == 255).all()


@pytest.mark.parametrize("dpi, stored", [((204, 98), (204, 98)), (300, (300, 300)), (None, (0, 0))])
def test_resolution_is_written(tmp_path, dpi, stored):
    pcxflt.write(tmp_path / "out.pcx", photo(), dpi=dpi)
    assert pcxflt.open(tmp_path / "out.pcx")[0].dpi == stored


@pytest.mark.parametrize(
    "image, kw, error",
    [
        (photo(), {"depth": 2}, ValueError),
        (photo().astype(np.float32), {}, ValueError),
        (np.zeros((4, 4, 5), np.uint8), {}, ValueError),
        (np.full((2, 2), 5, np.uint8), {"palette": BW}, ValueError),
        (np.zeros((2, 2), np.uint8), {"palette": [[0, 0, 0], [300, 0, 0]]}, ValueError),
        (np.zeros((2, 2), np.uint8), {"palette": [[0, 0, 0], [-1, 0, 0]]}, ValueError),
        (photo(), {"dpi": 40000}, ValueError),
        (photo(), {"dpi": -3}, ValueError),
        (photo(), {"png_level": 10}, ValueError),
        (photo(), {"max_pixels": 2**40 + 1}, ValueError),
        (photo(), {"max_pixels": 100}, pcxflt.Error),
        (photo(), {"depth": 8, "to": "png"}, ValueError),
        (np.zeros((1, 40000), np.uint8), {}, pcxflt.Error),
    ],
    ids=["depth_2", "float", "five_channels", "index_past_palette", "palette_300", "palette_negative",
         "dpi_too_large", "dpi_negative", "png_level_10", "max_pixels_past_the_limit",
         "more_pixels_than_allowed", "depth_for_png", "too_wide"],
)
def test_images_a_page_cannot_hold_are_refused_and_nothing_is_written(tmp_path, image, kw, error):
    path = tmp_path / "keep.pcx"
    path.write_bytes(b"precious")
    with pytest.raises(error):
        pcxflt.write(path, image, **kw)
    assert path.read_bytes() == b"precious"
    assert os.listdir(tmp_path) == ["keep.pcx"]


def marked(n):
    """A page whose top-left pixel says which one it is."""
    image = few_colours(5, 7)
    image[0, 0] = (n, 255 - n, 7)
    return image


def marks(path):
    return [tuple(int(v) for v in page.rgb()[0, 0][:2]) for page in pcxflt.open(path)]


def mark(n):
    return (n, 255 - n)


def test_pages_are_added_inserted_replaced_and_deleted(tmp_path):
    path = tmp_path / "book.dcx"
    pcxflt.add_page(path, marked(1))  # a missing file becomes a DCX file
    assert path.read_bytes()[:4] == (0x3ADE68B1).to_bytes(4, "little")
    steps = [
        (lambda: pcxflt.add_page(path, marked(2)), [1, 2]),
        (lambda: pcxflt.add_page(path, marked(3), at=1), [3, 1, 2]),
        (lambda: pcxflt.add_page(path, marked(4), at=4), [3, 1, 2, 4]),
        (lambda: pcxflt.add_page(path, marked(5), replace=2), [3, 5, 2, 4]),
        (lambda: pcxflt.delete_page(path, 1), [5, 2, 4]),
        (lambda: pcxflt.delete_page(path, -1), [5, 2]),
    ]
    for step, expected in steps:
        step()
        assert marks(path) == [mark(n) for n in expected]
    assert os.listdir(tmp_path) == ["book.dcx"]


def test_a_pcx_file_becomes_a_dcx_file_when_a_page_is_added(tmp_path):
    path = tmp_path / "scan.pcx"
    pcxflt.write(path, marked(1))
    pcxflt.add_page(path, marked(2))
    assert marks(path) == [mark(1), mark(2)]


def test_edits_keep_the_mode_and_follow_symbolic_links(tmp_path):
    real = tmp_path / "real.dcx"
    pcxflt.add_page(real, marked(1))
    os.chmod(real, 0o640)
    link = tmp_path / "link.dcx"
    link.symlink_to(real)
    pcxflt.add_page(link, marked(2))
    pcxflt.write(link, marked(3))
    assert link.is_symlink() and stat.S_IMODE(real.stat().st_mode) == 0o640
    assert marks(real) == [mark(3)]


def full_directory():
    page = pcx_files.page(np.zeros((1, 2), np.uint8), bits=1)
    return pcx_files.dcx([page] * 1023)


@pytest.mark.parametrize(
    "content, edit, error, text",
    [
        (b"\x89PNG\r\n\x1a\n" + bytes(100), lambda p: pcxflt.add_page(p, marked(1)), pcxflt.Error,
         "is a PNG file, not PCX or DCX"),
        ("pcx", lambda p: pcxflt.delete_page(p, 1), pcxflt.Error, "not a multi-page DCX file"),
        ("dcx2", lambda p: pcxflt.delete_page(p, 3), pcxflt.Error, "page 3 out of range: the file has 2 pages"),
        ("dcx2", lambda p: pcxflt.delete_page(p, 0), ValueError, "from 1 to 1023, not 0"),
        ("dcx2", lambda p: pcxflt.delete_page(p, 2**32 + 1), ValueError, "from 1 to 1023"),
        ("dcx2", lambda p: pcxflt.add_page(p, marked(1), replace=3), pcxflt.Error, "page 3 out of range"),
        ("dcx2", lambda p: pcxflt.add_page(p, marked(1), at=4), pcxflt.Error, "page 4 out of range"),
        ("dcx2", lambda p: pcxflt.add_page(p, marked(1), at=2**32 + 1), ValueError, "from 1 to 1023"),
        ("dcx2", lambda p: pcxflt.add_page(p, np.zeros((1, 40000), np.uint8)), pcxflt.Error,
         "a PCX page holds at most"),
        (full_directory(), lambda p: pcxflt.add_page(p, marked(1)), pcxflt.Error,
         "the page directory is full (1023 pages)"),
    ],
    ids=["not_pcx", "single_page", "past_the_end", "page_0", "page_wraps", "replace_past_end",
         "insert_past_end", "insert_wraps", "too_wide", "directory_full"],
)
def test_refused_edits_leave_the_file_as_it_was(tmp_path, content, edit, error, text):
    path = tmp_path / "file.dcx"
    if content == "pcx":
        pcxflt.write(tmp_path / "file.pcx", marked(1))
        os.rename(tmp_path / "file.pcx", path)
    elif content == "dcx2":
        pcxflt.add_page(path, marked(1))
        pcxflt.add_page(path, marked(2))
    else:
        path.write_bytes(content)
    before = path.read_bytes()
    with pytest.raises(error) as e:
        edit(path)
    assert text in str(e.value)
    if error is pcxflt.Error:
        assert str(path) in str(e.value)
    assert path.read_bytes() == before
    assert os.listdir(tmp_path) == ["file.dcx"]


@pytest.mark.parametrize("page, index, compact", [(2, 1, False), ("last", 1022, True), (1, 0, True)])
def test_a_page_of_a_full_directory_is_deleted_and_the_others_keep_their_bytes(tmp_path, page, index,
                                                                               compact):
    # The module refuses every deletion from 1023 pages; the edit rebuilds
    # the file without the page instead, each other page whole and in order.
    palette = pcx_files.palette_bytes(pcx_files.colour_palette(256))
    pages = [pcx_files.page(np.array([[n & 0xFF, n >> 8, 3]], np.uint8), trailing=palette)
             for n in range(1023)]
    path = tmp_path / "full.dcx"
    path.write_bytes(pcx_files.dcx(pages))
    pcxflt.delete_page(path, page, compact=compact)
    left = pages[:index] + pages[index + 1:]
    assert path.read_bytes() == pcx_files.dcx(left)
    doc = pcxflt.open(path)
    assert len(doc) == 1022
    for n in {0, max(index - 1, 0), min(index, 1021), 1021}:
        number = n if n < index else n + 1
        np.testing.assert_array_equal(doc[n].indices(), [[number & 0xFF, number >> 8, 3]])
    assert os.listdir(tmp_path) == ["full.dcx"]


def test_concurrent_editors_lose_no_page(tmp_path):
    # Each process adds its pages under the lock; none may work on a copy
    # that another has already replaced, nor make the missing file over
    # one that another has just made.
    path = tmp_path / "shared.dcx"
    script = textwrap.dedent(
        """
        import sys
        sys.path[:0] = %r
        import pcxflt, test_write
        first = int(sys.argv[1])
        for n in range(first, first + 8):
            pcxflt.add_page(sys.argv[2], test_write.marked(n))
        """
        % ([os.path.dirname(os.path.dirname(pcxflt.__file__)), os.path.dirname(__file__)],)
    )
    editors = [subprocess.Popen([sys.executable, "-c", script, str(first), str(path)]) for first in (10, 30, 50)]
    assert [p.wait(120) for p in editors] == [0, 0, 0]
    got = marks(path)
    assert sorted(got) == sorted([mark(n) for f in (10, 30, 50) for n in range(f, f + 8)])
    for first in (10, 30, 50):  # each editor's pages in its own order
        own = [m for m in got if first <= m[0] < first + 8]
        assert own == [mark(n) for n in range(first, first + 8)]
    assert os.listdir(tmp_path) == ["shared.dcx"]


def eight_bit_book(path):
    # Each page its own palette: a page that found another's would show it.
    made = [pcx_files.KINDS[8].make(10 + n, 4, seed=n) for n in range(3)]
    path.write_bytes(pcx_files.dcx([m[0] for m in made]))
    return [m[1] for m in made], [len(m[0]) for m in made]


BOOK_EDITS = [
    pytest.param(lambda p, **kw: pcxflt.delete_page(p, 2, **kw), [0, 2], id="delete_2"),
    pytest.param(lambda p, **kw: pcxflt.delete_page(p, 1, **kw), [1, 2], id="delete_1"),
    pytest.param(lambda p, **kw: pcxflt.add_page(p, marked(9), replace=2, **kw), [0, "new", 2], id="replace_2"),
    pytest.param(lambda p, **kw: pcxflt.add_page(p, marked(9), replace=3, **kw), [0, 1, "new"], id="replace_3"),
]


def assert_pages(path, colours, remaining):
    doc = pcxflt.open(path)
    assert len(doc) == len(remaining)
    for page, which in zip(doc, remaining):
        expected = marked(9) if which == "new" else colours[which]
        np.testing.assert_array_equal(page.rgb(), expected)


@pytest.mark.parametrize("edit, remaining", BOOK_EDITS)
def test_pages_left_out_of_the_list_stay_in_the_file(tmp_path, edit, remaining):
    # The module keeps a replaced or deleted page's bytes, unlisted; the
    # page before them in the file must still end at its own palette, not
    # take the unlisted page's from the end of its range.
    path = tmp_path / "book.dcx"
    colours, _ = eight_bit_book(path)
    before = path.read_bytes()
    edit(path)
    after = path.read_bytes()
    assert after[4100 : len(before)] == before[4100:]
    assert_pages(path, colours, remaining)


@pytest.mark.parametrize("edit, remaining", BOOK_EDITS)
def test_a_compacting_edit_leaves_out_the_page_it_unlists(tmp_path, edit, remaining):
    path = tmp_path / "book.dcx"
    colours, sizes = eight_bit_book(path)
    plain = tmp_path / "plain.dcx"
    plain.write_bytes(path.read_bytes())
    edit(plain)
    added = plain.stat().st_size - path.stat().st_size  # the new page, if any
    edit(path, compact=True)
    kept = sum(sizes[w] for w in remaining if w != "new")
    assert path.stat().st_size == 4100 + kept + added
    assert_pages(path, colours, remaining)


@pytest.mark.parametrize("compact", [False, True])
def test_bytes_that_another_program_left_unlisted_stay_with_their_page(tmp_path, compact):
    # A page of this file runs on over junk that no entry lists; after an
    # edit elsewhere in the file it still reads exactly as before.
    made = [pcx_files.KINDS[8].make(10, 4, seed=n) for n in range(3)]
    pages = [made[0][0] + b"\x0c" + bytes(40), made[1][0], made[2][0]]
    path = tmp_path / "book.dcx"
    path.write_bytes(pcx_files.dcx(pages))
    before = [p.rgb() for p in pcxflt.open(path)]
    pcxflt.delete_page(path, 3, compact=compact)
    after = [p.rgb() for p in pcxflt.open(path)]
    np.testing.assert_array_equal(after[0], before[0])
    np.testing.assert_array_equal(after[1], before[1])


@pytest.mark.parametrize(
    "target, text",
    [("missing/out.pcx", "No such file or directory"), ("folder.pcx", "directory")],
)
def test_a_target_that_cannot_take_a_file_is_named_with_the_reason(tmp_path, target, text):
    (tmp_path / "folder.pcx").mkdir()
    path = tmp_path / target
    for call in (lambda: pcxflt.write(path, marked(1)), lambda: pcxflt.add_page(path, marked(1))):
        with pytest.raises(pcxflt.Error) as e:
            call()
        assert str(path) in str(e.value) and text in str(e.value)
    assert sorted(os.listdir(tmp_path)) == ["folder.pcx"] and os.listdir(tmp_path / "folder.pcx") == []


# --- the type follows the name, and pcxflt.convert ---------------------------

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
DCX_SIGNATURE = (0x3ADE68B1).to_bytes(4, "little")


@pytest.mark.parametrize(
    "name, starts",
    [("x.png", PNG_SIGNATURE), ("x.PNG", PNG_SIGNATURE), ("x.dcx", DCX_SIGNATURE), ("x.pcx", b"\x0a\x05"),
     ("x.ppm", b"P6"), ("x.pgm", b"P5"), ("x.pbm", b"P4"), ("x.pam", b"P7")],
)
@pytest.mark.filterwarnings("ignore::pcxflt.ConversionWarning")  # PGM and PBM say what they drop
def test_the_type_follows_the_name(tmp_path, name, starts):
    written = pcxflt.write(tmp_path / name, photo())
    assert written == [str(tmp_path / name)]
    assert (tmp_path / name).read_bytes().startswith(starts)


def test_an_unknown_extension_is_refused_and_nothing_is_written(tmp_path):
    with pytest.raises(ValueError, match="cannot tell the output format"):
        pcxflt.write(tmp_path / "x.gif", photo())
    with pytest.raises(ValueError, match="cannot tell the output format"):
        pcxflt.convert(str(tmp_path / "x.pcx"), tmp_path / "x.bmp")
    assert os.listdir(tmp_path) == []


def test_convert_returns_every_output_and_names_pages(tmp_path):
    made = [pcx_files.KINDS[k].make(7 + n, 3, seed=n) for n, k in enumerate((0, 8, 10))]
    book = tmp_path / "book.dcx"
    book.write_bytes(pcx_files.dcx([m[0] for m in made]))
    out = pcxflt.convert(book, tmp_path / "page-%d.png")
    assert out == [str(tmp_path / ("page-%d.png" % n)) for n in (1, 2, 3)]
    for n, m in enumerate(made, start=1):
        with Image.open(tmp_path / ("page-%d.png" % n)) as im:
            np.testing.assert_array_equal(np.asarray(im.convert("RGB")), m[1])
    assert pcxflt.convert([book, book], tmp_path / "both.dcx") == [str(tmp_path / "both.dcx")]
    assert len(pcxflt.open(tmp_path / "both.dcx")) == 6


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda d: pcxflt.convert([d / "a.pcx", d / "a.pcx"], d / "two.pcx"), "name the OUTPUT .dcx"),
        (lambda d: pcxflt.convert(d / "book.dcx", d / "one.png"), "holds 2 pages and"),
        (lambda d: pcxflt.convert(d / "a.pcx", d / "a.png", depth=8), "--depth applies to PCX and DCX"),
        (lambda d: pcxflt.convert(d / "a.pcx", d / "a.png", page=1024), "from 1 to 1023"),
        (lambda d: pcxflt.convert(d / "a.pcx", d / "a.png", page=2**32 + 1), "from 1 to 1023"),
        (lambda d: pcxflt.convert(d / "a.pcx", d / "a.png", to="gif"), "to is one of"),
        (lambda d: pcxflt.convert(d / "a.pcx", d / "a.png", dither="ordered"), "dither is"),
    ],
    ids=["several_to_pcx", "book_to_one_file", "depth_for_png", "page_1024", "page_wraps", "unknown_to",
         "unknown_dither"],
)
def test_conversions_pcxtool_refuses_are_refused_before_anything_is_written(tmp_path, call, text):
    (tmp_path / "a.pcx").write_bytes(pcx_files.KINDS[8].make(5, 3)[0])
    (tmp_path / "book.dcx").write_bytes(pcx_files.dcx([pcx_files.KINDS[0].make(4, 2)[0]] * 2))
    with pytest.raises((ValueError, pcxflt.Error)) as e:
        call(tmp_path)
    assert text in str(e.value)
    assert sorted(os.listdir(tmp_path)) == ["a.pcx", "book.dcx"]


def cut_file(path):
    data = pcx_files.KINDS[-1].make(11, 9, seed=3)[0]
    path.write_bytes(data[: 128 + (len(data) - 128) * 3 // 9 + 2])


def test_cut_data_raises_naming_file_page_and_row_unless_lenient(tmp_path):
    source = tmp_path / "cut.pcx"
    cut_file(source)
    with pytest.raises(pcxflt.TruncatedError) as e:
        pcxflt.convert(source, tmp_path / "strict.png")
    assert isinstance(e.value, pcxflt.Error)
    assert (e.value.filename, e.value.page) == (str(source), 1)
    assert e.value.row in (2, 3, 4)
    assert "ends in row %d of 9" % (e.value.row + 1) in str(e.value)
    with pytest.warns(pcxflt.ConversionWarning, match="cut short"):
        assert pcxflt.convert(source, tmp_path / "lenient.png", lenient=True) == [str(tmp_path / "lenient.png")]
    with Image.open(tmp_path / "lenient.png") as im:
        rows = np.asarray(im.convert("RGB"))
    assert (rows[e.value.row + 1 :] == 0).all()  # the rows without data are colour 0


def test_write_replaces_a_file_whole_and_no_clobber_keeps_it(tmp_path):
    # write() replaces a file as a whole: the old bytes are never half kept.
    path = tmp_path / "out.pcx"
    path.write_bytes(b"old")
    pcxflt.write(path, marked(1))
    assert marks(path) == [mark(1)]
    with pytest.raises(pcxflt.Error, match="exists"):
        pcxflt.write(path, marked(2), no_clobber=True)
    assert marks(path) == [mark(1)]


def test_progress_counts_the_rows_and_can_stop_the_conversion(tmp_path):
    seen = []
    pcxflt.write(tmp_path / "all.png", photo(), progress=lambda label, done, total: seen.append((done, total)))
    assert seen[-1] == (17, 17) and [d for d, _ in seen] == sorted(d for d, _ in seen)
    with pytest.raises(pcxflt.Error, match="stopped"):
        pcxflt.write(tmp_path / "stopped.png", photo(), progress=lambda label, done, total: done < 5)
    assert os.listdir(tmp_path) == ["all.png"]
