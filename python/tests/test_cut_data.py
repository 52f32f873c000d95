"""A page whose data ends early is an error naming its first row without data, or zero rows with lenient=True."""

import warnings

import numpy as np
import pytest

import pcx_files
import pcxflt
from pcxflt import _load

KINDS = {k.name: k for k in pcx_files.KINDS}
# Wide enough that an 8-bit page cut after its first row still reaches
# back 769 bytes, where the module looks for its palette.
WIDTH, HEIGHT = 641, 9


def cut_page(tmp_path, kind, row, inside):
    """The page cut where row `row`'s data ends early: one byte before that
    row's last code (inside the row) or where its codes begin."""
    ends = []
    data, rgb, indices, _ = KINDS[kind].make(WIDTH, HEIGHT, seed=row, ends=ends)
    cut = ends[row] - 1 if inside else (ends[row - 1] if row > 0 else 128)
    path = tmp_path / ("%s-%d.pcx" % (kind, row))
    path.write_bytes(data[:cut])
    return path, rgb, indices


def report_has(tmp_path, field):
    path = tmp_path / "probe.pcx"
    path.write_bytes(KINDS["indexed8"].make(3, 2)[0])
    with _load.HeldFile(path) as held:
        return field in _load._page_report(held.name)["pages"][0]


def short_lines_page(tmp_path, held):
    """An 8-bit page whose BytesPerLine holds only `held` of its WIDTH
    columns, its lines coded as they stand."""
    indices = pcx_files.sample_indices(HEIGHT, WIDTH, 256)
    palette = pcx_files.colour_palette(256)
    data = b"".join(pcx_files.rle(indices[y, :held].tobytes()) for y in range(HEIGHT))
    path = tmp_path / "short_lines.pcx"
    path.write_bytes(pcx_files.header(WIDTH, HEIGHT, 8, 1, held) + data + b"\x0c" + pcx_files.palette_bytes(palette))
    return path, indices


CASES = [
    (kind, row, inside)
    for kind in ("truecolor24", "indexed8", "planes4", "packed2", "bilevel")
    for row, inside in ((1, True), (4, False), (HEIGHT - 1, True))
]


@pytest.mark.parametrize("kind, row, inside", CASES, ids=["%s-row%d-%s" % (k, r, "inside" if i else "start") for k, r, i in CASES])
def test_cut_data_names_file_page_and_first_row_without_data(tmp_path, kind, row, inside):
    path, rgb, indices = cut_page(tmp_path, kind, row, inside)
    for call in (lambda: pcxflt.read(path), lambda: pcxflt.open(path)[0].rgb()):
        with pytest.raises(pcxflt.TruncatedError) as e:
            call()
        assert isinstance(e.value, pcxflt.Error)
        assert (e.value.filename, e.value.page, e.value.row) == (path, 1, row)
        assert str(path) in str(e.value) and "row %d of %d" % (row + 1, HEIGHT) in str(e.value)
    page = pcxflt.open(path)[0]
    assert page.first_row_without_data == row
    if indices is not None:
        with pytest.raises(pcxflt.TruncatedError):
            page.indices()


@pytest.mark.parametrize("kind, row, inside", CASES, ids=["%s-row%d-%s" % (k, r, "inside" if i else "start") for k, r, i in CASES])
def test_lenient_reads_keep_the_rows_before_and_zero_the_rows_after(tmp_path, kind, row, inside):
    path, rgb, indices = cut_page(tmp_path, kind, row, inside)
    with pytest.warns(pcxflt.ConversionWarning) as caught:
        got = pcxflt.read(path, lenient=True)
    assert caught[0].filename == __file__  # the warning points at the caller
    message = caught[0].message
    assert (message.filename, message.page, message.row) == (path, 1, row)
    assert got.shape == (HEIGHT, WIDTH, 3)
    page = pcxflt.open(path)[0]
    if indices is None:
        np.testing.assert_array_equal(got[:row], rgb[:row])
        assert not got[row + 1 :].any()
    else:
        with pytest.warns(pcxflt.ConversionWarning):
            shown = page.indices(lenient=True)
        np.testing.assert_array_equal(shown[:row], indices[:row])
        assert not shown[row + 1 :].any()
    with pytest.warns(pcxflt.ConversionWarning):
        np.testing.assert_array_equal(page.rgb(lenient=True), got)


@pytest.mark.parametrize("kind", ["truecolor24", "indexed8", "bilevel"])
@pytest.mark.parametrize("inside", [True, False], ids=["inside_row_0", "header_only"])
def test_a_page_without_one_complete_row_is_no_image_even_when_lenient(tmp_path, kind, inside):
    path, _, _ = cut_page(tmp_path, kind, 0, inside)
    for lenient in (False, True):
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # and nothing is said as a warning
            with pytest.raises(pcxflt.TruncatedError) as e:
                pcxflt.read(path, lenient=lenient)
        assert (e.value.page, e.value.row) == (1, 0)
        assert "no image" in str(e.value)


def test_a_cut_page_of_a_dcx_file_is_named_and_its_neighbours_read(tmp_path):
    if not report_has(tmp_path, "first_row_without_data"):
        pytest.skip("this conversion library's report does not end a DCX page where the next begins")
    ends = []
    first, middle, last = (KINDS["truecolor24"].make(WIDTH, HEIGHT, seed=s, ends=ends if s == 2 else None)
                           for s in (1, 2, 3))
    path = tmp_path / "book.dcx"
    path.write_bytes(pcx_files.dcx([first[0], middle[0][: ends[5] - 1], last[0]]))
    with pytest.raises(pcxflt.TruncatedError) as e:
        pcxflt.read(path, page=2)
    assert (e.value.page, e.value.row) == (2, 5)
    np.testing.assert_array_equal(pcxflt.read(path, page=1), first[1])
    np.testing.assert_array_equal(pcxflt.read(path, page=3), last[1])
    with pytest.warns(pcxflt.ConversionWarning):
        got = pcxflt.read(path, page=2, lenient=True)
    np.testing.assert_array_equal(got[:5], middle[1][:5])
    assert not got[6:].any()  # never the next page's bytes


def test_lines_too_short_for_the_width_are_cut_data(tmp_path):
    if not report_has(tmp_path, "missing_columns"):
        pytest.skip("this conversion library's report does not say which columns the lines leave out")
    path, indices = short_lines_page(tmp_path, 400)
    with pytest.raises(pcxflt.TruncatedError) as e:
        pcxflt.read(path)
    assert (e.value.page, e.value.row, e.value.column) == (1, 0, 400)
    assert "400 of its %d columns" % WIDTH in str(e.value)
    page = pcxflt.open(path)[0]
    assert (page.first_row_without_data, page.first_column_without_data) == (None, 400)
    with pytest.warns(pcxflt.ConversionWarning) as caught:
        shown = page.indices(lenient=True)
    assert caught[0].message.column == 400
    np.testing.assert_array_equal(shown[:, :400], indices[:, :400])
    assert not shown[:, 400:].any()


def test_truncated_errors_survive_pickling(tmp_path):
    import pickle

    path, _, _ = cut_page(tmp_path, "indexed8", 4, True)
    with pytest.raises(pcxflt.TruncatedError) as e:
        pcxflt.read(path)
    back = pickle.loads(pickle.dumps(e.value))
    assert (type(back), str(back), back.filename, back.page, back.row, back.column) == (
        pcxflt.TruncatedError, str(e.value), path, 1, 4, None)
