"""pcxflt.read and pcxflt.open show every page kind as the format and the C host do."""

import ctypes
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import pcx_files
import pcxflt
from ppm import read_pnm

SIZES = [(13, 7), (16, 9), (1, 3), (3, 2)]
CASES = [(k, w, h) for k in pcx_files.KINDS for (w, h) in SIZES]


def case_id(case):
    kind, w, h = case
    return "%s-%dx%d" % (kind.name, w, h)


def pcxtool_rgb(pcxtool, path, tmp_path, page=1):
    out = str(tmp_path / ("page%d.ppm" % page))
    subprocess.run([pcxtool, "convert", "--page", str(page), str(path), out], check=True,
                   capture_output=True)
    return read_pnm(out)


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_every_page_kind_reads_as_written(case, tmp_path):
    kind, w, h = case
    data, rgb, indices, palette = kind.make(w, h)
    path = tmp_path / "page.pcx"
    path.write_bytes(data)

    got = pcxflt.read(path)
    assert got.dtype == np.uint8 and got.shape == (h, w, 3)
    np.testing.assert_array_equal(got, rgb)

    page = pcxflt.open(path)[0]
    assert (page.width, page.height, page.bits_per_pixel) == (w, h, kind.depth)
    if indices is None:
        assert page.palette is None
        with pytest.raises(ValueError):
            page.indices()
    else:
        np.testing.assert_array_equal(page.indices(), indices)
        np.testing.assert_array_equal(page.palette, palette)
    np.testing.assert_array_equal(page.rgb(), rgb)


@pytest.mark.parametrize("case", CASES[::2], ids=case_id)
def test_every_page_kind_matches_the_c_host(case, tmp_path, pcxtool):
    kind, w, h = case
    path = tmp_path / "page.pcx"
    path.write_bytes(kind.make(w, h, seed=3)[0])
    np.testing.assert_array_equal(pcxflt.read(path), pcxtool_rgb(pcxtool, path, tmp_path))


def test_version_3_pages_take_the_host_palette_as_the_c_host_does(tmp_path, pcxtool):
    indices = pcx_files.sample_indices(5, 9, 256)
    path = tmp_path / "v3.pcx"
    trailing = pcx_files.palette_bytes(pcx_files.colour_palette(256))
    path.write_bytes(pcx_files.page(indices, bits=8, trailing=trailing, version=3))
    got = pcxflt.read(path)
    np.testing.assert_array_equal(got, pcxtool_rgb(pcxtool, path, tmp_path))
    assert not np.array_equal(got, pcx_files.colour_palette(256)[indices])


def dcx_pages():
    """Four pages: two 8-bit pages with palettes of their own, 24-bit, 1-bit."""
    kinds = {k.name: k for k in pcx_files.KINDS}
    made = [
        kinds["indexed8"].make(11, 5, seed=1),
        kinds["truecolor24"].make(7, 4, seed=2),
        kinds["indexed8"].make(12, 6, seed=4),
        kinds["two_colours"].make(9, 3, seed=5),
    ]
    return made


def test_every_dcx_page_reads_with_its_own_palette(tmp_path, pcxtool):
    made = dcx_pages()
    path = tmp_path / "book.dcx"
    path.write_bytes(pcx_files.dcx([m[0] for m in made]))
    doc = pcxflt.open(path)
    assert len(doc) == len(made)
    for number, (_, rgb, _, palette) in enumerate(made, start=1):
        np.testing.assert_array_equal(pcxflt.read(path, page=number), rgb)
        np.testing.assert_array_equal(doc[number - 1].rgb(), rgb)
        if palette is not None:
            np.testing.assert_array_equal(doc[number - 1].palette, palette)
        np.testing.assert_array_equal(pcxtool_rgb(pcxtool, path, tmp_path, number), rgb)
    assert [p.number for p in doc] == [1, 2, 3, 4]


def test_resolution_comes_from_the_header(tmp_path):
    path = tmp_path / "fax.pcx"
    path.write_bytes(pcx_files.page(np.zeros((2, 8), np.uint8), bits=1, dpi=(204, 98)))
    assert pcxflt.open(path)[0].dpi == (204, 98)


def test_a_page_past_the_last_is_refused(tmp_path):
    path = tmp_path / "book.dcx"
    path.write_bytes(pcx_files.dcx([m[0] for m in dcx_pages()]))
    with pytest.raises(pcxflt.Error) as e:
        pcxflt.read(path, page=5)
    assert e.value.status_name == "ERR_PAGE_RANGE"
    assert e.value.filename == path
    with pytest.raises(IndexError):
        pcxflt.open(path)[4]


# Numbers that would not fit the fields they go to (a page in 32 bits
# wraps: 2**32 + 1 is page 1), or that would silently mean something else.
BAD_NUMBERS = [
    ("page", 0),
    ("page", -2),
    ("page", 1024),
    ("page", 2**32 + 1),
    ("page", 1.5),
    ("page", True),
    ("page", "first"),
    ("max_pixels", 0),
    ("max_pixels", -1),
    ("max_pixels", 2**40 + 1),
    ("max_pixels", 1e6 + 0.5),
    ("max_pixels", True),
]


@pytest.mark.parametrize("name, value", BAD_NUMBERS, ids=["%s=%r" % c for c in BAD_NUMBERS])
def test_numbers_that_do_not_fit_their_fields_are_refused(tmp_path, name, value):
    path = tmp_path / "book.dcx"
    path.write_bytes(pcx_files.dcx([m[0] for m in dcx_pages()]))
    with pytest.raises(ValueError, match=name):
        pcxflt.read(path, **{name: value})
    if name == "max_pixels":
        with pytest.raises(ValueError, match="max_pixels"):
            pcxflt.open(path, max_pixels=value)


@pytest.mark.parametrize("last", ["last", -1])
def test_the_last_page_by_name(tmp_path, last):
    path = tmp_path / "book.dcx"
    path.write_bytes(pcx_files.dcx([m[0] for m in dcx_pages()]))
    np.testing.assert_array_equal(pcxflt.read(path, page=last), dcx_pages()[-1][1])


def test_a_pixel_limit_past_32_bits_is_that_limit_not_the_default(tmp_path):
    # 20000 x 20000 is over the default limit (2**28) and under 2**32; a
    # limit that wrapped to 0 would be the default again. The data check
    # that follows the size check says the page passed it.
    path = tmp_path / "large.pcx"
    line = pcx_files.header(20000, 20000, 8, 1, 20000)
    path.write_bytes(line + bytes([0xFF, 7]) * 2000)
    with pytest.raises(pcxflt.Error, match="too large"):
        pcxflt.read(path)
    with pytest.raises(pcxflt.Error, match="too large"):
        pcxflt.read(path, max_pixels=2**28)
    with pytest.raises(pcxflt.TruncatedError):
        pcxflt.read(path, max_pixels=2**32)
    with pytest.raises(pcxflt.TruncatedError):
        pcxflt.open(path, max_pixels=np.uint64(2**32))[0].rgb()


def sixteen_bit_page():
    return pcx_files.page(np.zeros((2, 4), np.uint8), bits=8, planes=2)


@pytest.mark.parametrize(
    "name, content, status, text",
    [
        ("missing.pcx", None, "ERR_FILE_OPEN", "No such file or directory"),
        ("folder.pcx", "dir", "ERR_FILE_OPEN", "Is a directory"),
        ("photo.pcx", b"\x89PNG\r\n\x1a\n" + bytes(200), "STATUS_NOT_PCX", "not a PCX"),
        ("empty.pcx", b"", "STATUS_NOT_PCX", "not a PCX"),
        ("deep.pcx", sixteen_bit_page(), "ERR_FILE_FORMAT", "depth"),
    ],
)
def test_failures_name_the_status_the_file_and_the_reason(tmp_path, name, content, status, text):
    path = tmp_path / name
    if content == "dir":
        path.mkdir()
    elif content is not None:
        path.write_bytes(content)
    for call in (lambda: pcxflt.read(path), lambda: pcxflt.open(path)):
        with pytest.raises(pcxflt.Error) as e:
            call()
        assert e.value.status_name == status
        assert str(path) in str(e.value) and status in str(e.value) and text in str(e.value)


def test_errors_survive_pickling_as_a_cluster_sends_them(tmp_path):
    import pickle

    with pytest.raises(pcxflt.Error) as e:
        pcxflt.read(tmp_path / "missing.pcx")
    back = pickle.loads(pickle.dumps(e.value))
    assert (type(back), str(back), back.status_name, back.filename) == (
        pcxflt.Error, str(e.value), "ERR_FILE_OPEN", e.value.filename)


def test_the_pixel_limit_refuses_a_larger_page(tmp_path):
    path = tmp_path / "big.pcx"
    grey = pcx_files.palette_bytes(np.repeat(np.arange(256)[:, None], 3, 1))
    path.write_bytes(pcx_files.page(np.zeros((100, 100), np.uint8), bits=8, trailing=grey))
    with pytest.raises(pcxflt.Error, match="too large"):
        pcxflt.read(path, max_pixels=9999)
    assert pcxflt.read(path, max_pixels=10000).shape == (100, 100, 3)


@pytest.mark.parametrize("module", ["/nonexistent/libpcxflt.so", "not-a-library"])
def test_a_module_path_that_does_not_load_gives_a_clear_error(tmp_path, module):
    if module == "not-a-library":
        bogus = tmp_path / "libpcxflt.so"
        bogus.write_text("not an ELF file")
        module = str(bogus)
    script = textwrap.dedent(
        """
        import sys
        sys.path.insert(0, %r)
        import pcxflt
        try:
            pcxflt.read("any.pcx")
        except pcxflt.Error as e:
            print("Error:", e)
        """
        % os.path.dirname(os.path.dirname(pcxflt.__file__))
    )
    env = dict(os.environ, PCXFLT_MODULE=module)
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("Error: cannot load the pcxflt module " + module)
    assert "PCXFLT_MODULE" in out.stdout


RECORDS = {
    "BitmapDesc": "pcxflt._abi.BitmapDesc",
    "FileInfo": "pcxflt._abi.FileInfo",
    "InfoRequest": "pcxflt._abi.InfoRequest",
    "LoadRequest": "pcxflt._abi.LoadRequest",
    "SaveRequest": "pcxflt._abi.SaveRequest",
    "DeleteRequest": "pcxflt._abi.DeleteRequest",
    "PaletteRecord": "pcxflt._abi.PaletteRecord",
}


def test_the_records_lay_out_as_the_c_compiler_lays_out_the_headers(tmp_path):
    import shutil

    from pcxflt import _abi

    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler")
    include = os.path.join(os.path.dirname(__file__), "..", "..", "include")
    lines = ['#include <stdio.h>', '#include "pcxflt/filter.h"', "int main(void) {"]
    for record in RECORDS:
        struct = getattr(_abi, record)
        lines.append('printf("%s %%zu\\n", sizeof(%s));' % (record, record))
        for field, _ in struct._fields_:
            lines.append('printf("%s.%s %%zu\\n", offsetof(%s, %s));' % (record, field, record, field))
    lines.append("return 0; }")
    source = tmp_path / "layout.c"
    source.write_text("\n".join(lines))
    exe = tmp_path / "layout"
    subprocess.run([compiler, "-I", include, str(source), "-o", str(exe)], check=True)
    c_layout = dict(line.rsplit(" ", 1) for line in subprocess.check_output([str(exe)], text=True).splitlines())
    for record in RECORDS:
        struct = getattr(_abi, record)
        assert int(c_layout[record]) == ctypes.sizeof(struct), record
        for field, _ in struct._fields_:
            key = "%s.%s" % (record, field)
            assert int(c_layout[key]) == getattr(struct, field).offset, key


def test_pages_read_on_several_threads_at_once_come_out_whole(tmp_path):
    # ctypes lets go of the interpreter lock inside fltLoad and takes it
    # again for each row's callback: loads on different threads interleave.
    from concurrent.futures import ThreadPoolExecutor

    made = [kind.make(40, 30, seed=n) for n, kind in enumerate(pcx_files.KINDS)]
    paths = []
    for n, (data, _, _, _) in enumerate(made):
        paths.append(tmp_path / ("page%d.pcx" % n))
        paths[-1].write_bytes(data)
    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(pcxflt.read, paths * 6))
    for n, got in enumerate(results):
        np.testing.assert_array_equal(got, made[n % len(made)][1])


def hostile_variants():
    """Pages whose header fields contradict each other or the data."""
    import struct

    base = bytearray(pcx_files.KINDS[2].make(13, 7)[0])  # two planes of 1 bit
    eight = bytearray(pcx_files.KINDS[8].make(13, 7)[0])
    rgb = bytearray(pcx_files.KINDS[-1].make(13, 7)[0])
    variants = {}
    for name, page, offset, fmt, value in [
        ("bytes_per_line_1", base, 66, "<h", 1),
        ("bytes_per_line_0", rgb, 66, "<h", 0),
        ("bytes_per_line_negative", eight, 66, "<h", -4),
        ("planes_0", base, 65, "<b", 0),
        ("planes_negative", base, 65, "<b", -3),
        ("planes_4_of_8_bits", rgb, 65, "<b", 4),
        ("bits_7", eight, 3, "<b", 7),
        ("xmax_below_xmin", eight, 8, "<h", -5),
        ("huge_width", rgb, 8, "<h", 32767),
        ("two_planes_of_2_bits", base, 3, "<b", 2),
    ]:
        mutated = bytearray(page)
        struct.pack_into(fmt, mutated, offset, value)
        variants[name] = bytes(mutated)
    variants["cut_in_the_data"] = bytes(rgb[:140])
    variants["header_only"] = bytes(eight[:128])
    return variants


@pytest.mark.parametrize("name", sorted(hostile_variants()))
def test_contradictory_pages_give_a_page_or_an_error(tmp_path, name):
    path = tmp_path / (name + ".pcx")
    path.write_bytes(hostile_variants()[name])
    try:
        got = pcxflt.read(path)
    except pcxflt.Error as e:
        assert str(path) in str(e)
        return
    page = pcxflt.open(path)[0]
    assert got.shape == (page.height, page.width, 3) and got.dtype == np.uint8


FIFO_SCRIPT = """
import os, sys
sys.path.insert(0, sys.argv[1])
import pcxflt
for call in (pcxflt.read, pcxflt.open):
    try:
        call(sys.argv[2])
        print("read")
    except pcxflt.Error as e:
        print(e.status_name, e)
"""


@pytest.mark.parametrize("kind", ["fifo", "device"])
def test_what_is_not_a_regular_file_is_refused_at_once(tmp_path, kind):
    # A FIFO without a writer would block an open for reading forever.
    if kind == "fifo":
        path = tmp_path / "pipe.pcx"
        os.mkfifo(path)
    else:
        path = "/dev/zero"
    package = os.path.dirname(os.path.dirname(pcxflt.__file__))
    out = subprocess.run([sys.executable, "-c", FIFO_SCRIPT, package, str(path)], capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert len(lines) == 2
    for line in lines:
        assert line.startswith("ERR_FILE_OPEN") and "not a regular file" in line and str(path) in line


def rgba_picture(height, width, seed=0):
    alpha = np.random.default_rng(seed).integers(0, 256, (height, width), dtype=np.uint8)
    alpha[::3] = 255  # runs as well as single values
    return np.dstack([pcx_files.sample_rgb(height, width, seed), alpha])


@pytest.mark.parametrize("width", [1, 3, 13])
def test_a_page_of_four_8_bit_planes_reads_as_rgba(tmp_path, width):
    picture = rgba_picture(6, width)
    path = tmp_path / "rgba.pcx"
    path.write_bytes(pcx_files.page(rgb=picture, dpi=(300, 150)))
    got = pcxflt.read(path)
    assert got.dtype == np.uint8 and got.shape == (6, width, 4)
    np.testing.assert_array_equal(got, picture)
    page = pcxflt.open(path)[0]
    assert (page.bits_per_pixel, page.palette, page.dpi) == (32, None, (300, 150))
    np.testing.assert_array_equal(page.rgb(), picture)
    with pytest.raises(ValueError):
        page.indices()


def test_a_cut_rgba_page_keeps_its_rows_before_the_cut_in_all_four_planes(tmp_path):
    ends = []
    picture = rgba_picture(9, 17, seed=4)
    path = tmp_path / "rgba.pcx"
    path.write_bytes(pcx_files.page(rgb=picture, ends=ends)[: ends[5] - 1])
    with pytest.raises(pcxflt.TruncatedError) as e:
        pcxflt.read(path)
    assert e.value.row == 5
    with pytest.warns(pcxflt.ConversionWarning):
        got = pcxflt.read(path, lenient=True)
    np.testing.assert_array_equal(got[:5], picture[:5])
    np.testing.assert_array_equal(got[5, :, :3], picture[5, :, :3])  # the alpha line is the row's last
    assert not got[6:].any()


def test_an_rgba_page_among_others_in_a_dcx_file(tmp_path):
    picture = rgba_picture(5, 11, seed=2)
    made = dcx_pages()
    path = tmp_path / "book.dcx"
    path.write_bytes(pcx_files.dcx([made[0][0], pcx_files.page(rgb=picture), made[3][0]]))
    np.testing.assert_array_equal(pcxflt.read(path, page=2), picture)
    np.testing.assert_array_equal(pcxflt.read(path, page=3), made[3][1])
    assert [p.bits_per_pixel for p in pcxflt.open(path)] == [8, 32, 1]
