"""Cluster conversion: every output present and right, also when a worker dies mid-run."""

import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import pcx_files
import pcxflt
import pcxflt._library
from ppm import read_pnm

distributed = pytest.importorskip("distributed")
from PIL import Image  # noqa: E402

from pcxflt.distributed import convert  # noqa: E402

DEADLINE = 50  # seconds: the whole conversion is far shorter than this


def make_inputs(directory, count, width, height):
    """PCX files of 24-bit noise (slow to compress, so a run lasts) and of
    other kinds, and their expected colours by output name."""
    kinds = pcx_files.KINDS
    paths, expected = [], {}
    for i in range(count):
        kind = kinds[i % len(kinds)]
        data, rgb, _, _ = kind.make(width, height, seed=i)
        path = os.path.join(directory, "scan%02d.pcx" % i)
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
        expected["scan%02d.png" % i] = rgb
    return paths, expected


def check_png_outputs(outdir, expected):
    assert sorted(os.listdir(outdir)) == sorted(expected)  # no stray copies either
    for name, rgb in expected.items():
        with Image.open(os.path.join(outdir, name)) as im:
            np.testing.assert_array_equal(np.asarray(im.convert("RGB")), rgb, err_msg=name)


@pytest.fixture
def two_workers():
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    )
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


def test_a_killed_worker_loses_no_output(tmp_path, two_workers):
    client = two_workers
    inputs, outdir = tmp_path / "in", tmp_path / "out"
    inputs.mkdir()
    paths, expected = make_inputs(str(inputs), 40, 900, 500)
    pids = client.run(os.getpid)  # worker address -> process id
    assert len(pids) == 2

    outcome = {}
    runner = threading.Thread(
        target=lambda: outcome.setdefault("results", convert(paths, str(outdir), "png", client=client))
    )
    runner.start()
    victim = None
    deadline = time.monotonic() + DEADLINE
    while victim is None and time.monotonic() < deadline and runner.is_alive():
        busy = [addr for addr, keys in client.processing().items() if keys and addr in pids]
        if busy and outdir.exists() and any(n.endswith(".png") for n in os.listdir(outdir)):
            victim = busy[0]
            still_running = runner.is_alive()
            os.kill(pids[victim], signal.SIGKILL)
        else:
            time.sleep(0.005)
    runner.join(DEADLINE)

    assert victim is not None and still_running, "no worker was busy mid-run to kill"
    assert not runner.is_alive(), "the conversion did not finish after the worker died"
    results = outcome["results"]
    assert [r.path for r in results] == paths
    assert [r.error for r in results] == [None] * len(paths)
    assert [r.outputs for r in results] == [[str(outdir / n)] for n in sorted(expected)]
    check_png_outputs(str(outdir), expected)
    assert pids[victim] not in client.run(os.getpid).values()


def pages_of(path):
    if path.endswith(".ppm"):
        return [read_pnm(path)]
    return [page.rgb() for page in pcxflt.open(path)]


@pytest.mark.parametrize(
    "to, names",
    [
        ("ppm", {"book-1.ppm": [0], "book-2.ppm": [1], "book-3.ppm": [2], "photo.ppm": ["photo"]}),
        ("pcx", {"book-1.pcx": [0], "book-2.pcx": [1], "book-3.pcx": [2], "photo.pcx": ["photo"]}),
        ("dcx", {"book.dcx": [0, 1, 2], "photo.dcx": ["photo"], "book-2.dcx": ["photo"]}),
    ],
)
def test_the_command_converts_names_pages_and_reports_failures(tmp_path, to, names):
    inputs, other, outdir = tmp_path / "in", tmp_path / "other", tmp_path / "out"
    inputs.mkdir()
    other.mkdir()
    made = [k.make(9, 5, seed=n) for n, k in enumerate(pcx_files.KINDS[:3])]
    (inputs / "book.dcx").write_bytes(pcx_files.dcx([m[0] for m in made]))
    single = pcx_files.KINDS[-1].make(6, 4)
    (inputs / "photo.pcx").write_bytes(single[0])
    (other / "photo.pcx").write_bytes(single[0])  # the same names: refused
    (inputs / "notes.pcx").write_bytes(b"\x0a\x05" + bytes(20))  # a cut header
    # book-2.pcx would write book-2.ppm, one of book.dcx's pages (refused
    # for ppm and pcx; its own name for dcx)
    (inputs / "book-2.pcx").write_bytes(single[0])
    files = [str(inputs / "book.dcx"), str(inputs / "photo.pcx"), str(other / "photo.pcx"),
             str(inputs / "notes.pcx"), str(inputs / "book-2.pcx")]
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(pcxflt.__file__)))
    run = subprocess.run(
        [sys.executable, "-m", "pcxflt.distributed", "--workers", "2", "--to", to, "--outdir",
         str(outdir)] + files,
        env=env, capture_output=True, text=True, timeout=120,
    )
    assert run.returncode == 1, run.stderr
    clash = to != "dcx"
    assert run.stderr.rstrip().endswith("converted %d of 5 files, %d failed" % ((2, 3) if clash else (3, 2)))
    assert "%s: its output name is taken by %s" % (other / "photo.pcx", inputs / "photo.pcx") in run.stderr
    assert ("%s: its output name is taken by %s" % (inputs / "book-2.pcx", inputs / "book.dcx") in run.stderr) == clash
    assert str(inputs / "notes.pcx") in run.stderr
    assert sorted(run.stdout.split()) == sorted(str(outdir / n) for n in names)
    assert sorted(os.listdir(outdir)) == sorted(names)
    for name, sources in names.items():
        got = pages_of(str(outdir / name))
        expected = [single[1] if s == "photo" else made[s][1] for s in sources]
        assert len(got) == len(expected)
        for g, e in zip(got, expected):
            np.testing.assert_array_equal(g, e)


def scheduler_address(path, process, seconds):
    """The address in the scheduler's file, once it is written whole."""
    import json

    deadline = time.monotonic() + seconds
    while True:
        assert process.poll() is None, "the scheduler exited"
        try:
            with open(path) as f:
                return json.load(f)["address"]
        except (OSError, ValueError, KeyError):
            assert time.monotonic() < deadline, "no scheduler address after %d s" % seconds
            time.sleep(0.05)


def test_the_command_runs_on_a_scheduler_and_workers_started_by_hand(tmp_path):
    # As on several machines, but all on this one's loopback address.
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(pcxflt.__file__)))
    env.setdefault("PCXFLT_MODULE", pcxflt._library.load().module_path)
    info = str(tmp_path / "scheduler.json")
    dask = [sys.executable, "-m", "dask"]  # the `dask` command of this interpreter
    started = []
    try:
        started.append(subprocess.Popen(
            dask + ["scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--scheduler-file", info],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        address = scheduler_address(info, started[0], 30)
        started.append(subprocess.Popen(
            dask + ["worker", address, "--nworkers", "2",
             "--nthreads", "1", "--no-dashboard", "--host", "127.0.0.1"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=str(tmp_path)))
        inputs, outdir = tmp_path / "in", tmp_path / "out"
        inputs.mkdir()
        paths, expected = make_inputs(str(inputs), 6, 20, 10)
        run = subprocess.run(
            [sys.executable, "-m", "pcxflt.distributed", "--scheduler", address, "--outdir", str(outdir)] + paths,
            env=env, capture_output=True, text=True, timeout=DEADLINE,
        )
        assert run.returncode == 0, run.stderr
        assert run.stderr.rstrip().endswith("converted 6 of 6 files")
        check_png_outputs(str(outdir), expected)
    finally:
        for process in reversed(started):
            process.terminate()
        for process in reversed(started):
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def cut_page():
    data = pcx_files.KINDS[-1].make(11, 9, seed=3)[0]
    return data[: 128 + (len(data) - 128) * 3 // 9 + 2]


@pytest.mark.parametrize("lenient", [False, True])
def test_a_cut_file_fails_with_its_reason_or_converts_with_a_warning(tmp_path, two_workers, lenient):
    inputs, outdir = tmp_path / "in", tmp_path / "out"
    inputs.mkdir()
    (inputs / "cut.pcx").write_bytes(cut_page())
    (inputs / "whole.pcx").write_bytes(pcx_files.KINDS[8].make(5, 3)[0])
    files = [str(inputs / "cut.pcx"), str(inputs / "whole.pcx")]
    options = {"lenient": True} if lenient else {}
    cut, whole = convert(files, str(outdir), "png", client=two_workers, **options)
    assert whole.error is None and whole.outputs == [str(outdir / "whole.png")]
    if lenient:
        assert cut.error is None and cut.outputs == [str(outdir / "cut.png")]
        assert any("cut short" in w for w in cut.warnings)
        assert sorted(os.listdir(outdir)) == ["cut.png", "whole.png"]
    else:
        assert cut.outputs == [] and "cut short" in cut.error and str(inputs / "cut.pcx") in cut.error
        assert sorted(os.listdir(outdir)) == ["whole.png"]  # a failed file leaves no output


def test_a_failure_part_way_through_a_book_leaves_none_of_its_pages(tmp_path, two_workers):
    # Page 2 cannot be converted; page 1 was written first and goes again.
    good = pcx_files.KINDS[8].make(5, 3)[0]
    bad = b"\x0a\x05\x01\x08" + bytes(20)
    book = tmp_path / "book.dcx"
    book.write_bytes(pcx_files.dcx([good, bad]))
    outdir = tmp_path / "out"
    (result,) = convert([str(book)], str(outdir), "png", client=two_workers)
    assert result.outputs == [] and result.error and str(book) in result.error
    assert os.listdir(outdir) == []


def test_other_writers_files_in_the_output_directory_are_left_alone(tmp_path, two_workers):
    # Names like those a cluster once used for its scratch copies, but not
    # made by this run: they belong to someone else.
    inputs, outdir = tmp_path / "in", tmp_path / "out"
    inputs.mkdir()
    outdir.mkdir()
    (inputs / "scan.pcx").write_bytes(pcx_files.KINDS[8].make(5, 3)[0])
    theirs = [outdir / ".scan.png.x1y2z3.pcxflt-tmp", outdir / ".scan.png.1234-0.tmp", outdir / "scan.txt"]
    for path in theirs:
        path.write_bytes(b"not ours")
    (result,) = convert([str(inputs / "scan.pcx")], str(outdir), "png", client=two_workers)
    assert result.error is None
    assert all(path.read_bytes() == b"not ours" for path in theirs)
    assert sorted(os.listdir(outdir)) == sorted([p.name for p in theirs] + ["scan.png"])


def test_a_failure_without_words_is_still_named(tmp_path):
    from pcxflt import _batch

    class Silent(MemoryError):
        pass

    text = _batch._message("/in/scan.pcx", Silent())
    assert text == "/in/scan.pcx: Silent"
