"""One table of jobs through pcxtool, pcxflt.convert, pcxflt.write and a 2-worker cluster: the same bytes from each."""

import os
import struct
import subprocess
import warnings

import numpy as np
import pytest
from PIL import Image

import pcx_files
import pcxflt
from ppm import write_pbm, write_ppm

W, H = 13, 5  # odd, so that every line is padded


def _four_planes(width, height):
    """A page of four 8-bit planes (RGB and a fourth, often transparency)."""
    rng = np.random.default_rng(4)
    planes = rng.integers(0, 256, (4, height, width), dtype=np.uint8)
    line = pcx_files.even(width)
    data = b""
    for y in range(height):
        for p in range(4):
            row = np.zeros(line, np.uint8)
            row[:width] = planes[p, y]
            data += pcx_files.rle(row.tobytes())
    return pcx_files.header(width, height, 8, 4, line) + data


def _cut(width, height):
    """A 24-bit page whose data ends in its third row."""
    data = pcx_files.KINDS[-1].make(width, height, seed=3)[0]
    return data[: 128 + (len(data) - 128) * 2 // height + 5]


def _png_palette_of(path):
    """The PLTE entries of a PNG file as it holds them (N x 3)."""
    data = open(path, "rb").read()
    at = 8
    while at < len(data):
        (size,) = struct.unpack(">I", data[at : at + 4])
        if data[at + 4 : at + 8] == b"PLTE":
            return np.frombuffer(data[at + 8 : at + 8 + size], np.uint8).reshape(-1, 3)
        at += 12 + size
    raise AssertionError("no PLTE in %s" % path)


def _smooth(height, width):
    y, x = np.mgrid[0:height, 0:width]
    return np.dstack([x * 9, y * 23, (x + y) * 7]).astype(np.uint8)


def make_source(name, directory):
    """(path, in-memory image or None, the keywords that write it) of a source."""
    path = os.path.join(directory, name)
    for kind in pcx_files.KINDS:
        if name == "kind_%s.pcx" % kind.name:
            open(path, "wb").write(kind.make(W, H, seed=1)[0])
            return path, None, {}
    if name == "cut.pcx":
        open(path, "wb").write(_cut(W, 9))
    elif name == "rgba4.pcx":
        open(path, "wb").write(_four_planes(W, H))
    elif name == "book3.dcx":
        kinds = [pcx_files.KINDS[i] for i in (0, 8, 10)]
        open(path, "wb").write(pcx_files.dcx([k.make(W + 2 * n, H + n, seed=n)[0] for n, k in enumerate(kinds)]))
    elif name == "photo.png":
        rgb = pcx_files.sample_rgb(9, 17)
        Image.fromarray(rgb, "RGB").save(path, dpi=(300, 300))
        return path, rgb, {"dpi": 300}
    elif name == "large.png":
        # Several compression bands: a batch of this file alone gives it
        # every core, a cluster worker one thread.
        rgb = pcx_files.sample_rgb(250, 301)
        Image.fromarray(rgb, "RGB").save(path)
        return path, rgb, {}
    elif name == "smooth.png":
        rgb = _smooth(21, 27)
        Image.fromarray(rgb, "RGB").save(path)
        return path, rgb, {}
    elif name == "palette.png":
        indices = pcx_files.sample_indices(7, 15, 40)
        im = Image.frombytes("P", (15, 7), indices.tobytes())
        im.putpalette(pcx_files.colour_palette(40).tobytes())
        im.save(path)
        return path, indices, {"palette": _png_palette_of(path)}
    elif name == "grey.png":
        grey = pcx_files.sample_rgb(8, 11)[..., 0]
        Image.fromarray(grey, "L").save(path)
        return path, grey, {}
    elif name == "alpha.png":
        rgba = np.dstack([pcx_files.sample_rgb(6, 9), np.tile(np.arange(0, 256, 29, dtype=np.uint8), (6, 1))])
        Image.fromarray(rgba, "RGBA").save(path)
        return path, rgba, {}
    elif name == "few.ppm":
        rgb = pcx_files.colour_palette(30)[pcx_files.sample_indices(6, 11, 30)]
        write_ppm(path, rgb)
        return path, rgb, {}
    elif name == "levels.pgm":
        grey = pcx_files.sample_rgb(7, 9)[..., 1]
        with open(path, "wb") as f:
            f.write(b"P5\n9 7\n255\n" + grey.tobytes())
        return path, grey, {}
    elif name == "bilevel.pbm":
        black = pcx_files.sample_indices(5, 19, 2).astype(bool)
        write_pbm(path, black)
        return path, ~black, {}
    else:
        raise AssertionError(name)
    return path, None, {}


KIND_SOURCES = ["kind_%s.pcx" % k.name for k in pcx_files.KINDS]

# (source, output type, options named as pcxflt.convert's)
JOBS = (
    [(s, t, {}) for s in KIND_SOURCES for t in ("png", "ppm", "pcx")]
    + [
        ("cut.pcx", "png", {"lenient": True}),
        ("cut.pcx", "pcx", {"lenient": True}),
        ("rgba4.pcx", "png", {}),
        ("rgba4.pcx", "pam", {}),
        ("book3.dcx", "png", {}),
        ("book3.dcx", "dcx", {}),
        ("book3.dcx", "pgm", {"page": 2}),
        ("book3.dcx", "pdf", {}),
        ("book3.dcx", "tif", {}),
        ("photo.png", "pdf", {}),
        ("bilevel.pbm", "tif", {}),
    ]
    + [("photo.png", t, {}) for t in ("png", "pcx", "dcx", "pnm", "pbm", "pgm", "ppm", "pam")]
    + [("photo.png", "pcx", o) for o in ({"depth": 1}, {"depth": 4}, {"depth": 8}, {"depth": 24},
                                          {"two_colours": True}, {"depth": 8, "dither": "none"},
                                          {"dpi": (204, 98)})]
    + [("photo.png", "png", {"png_level": 9}), ("large.png", "png", {"png_level": 5})]
    + [("smooth.png", "pcx", {"depth": 8}), ("smooth.png", "pbm", {"dither": "none"})]
    + [("palette.png", t, o) for t, o in (("pcx", {}), ("pcx", {"depth": 4}), ("png", {}), ("pgm", {}))]
    + [("grey.png", t, o) for t, o in (("pcx", {}), ("pcx", {"depth": 1}), ("png", {}), ("pbm", {}))]
    + [("alpha.png", t, {}) for t in ("pcx", "png")]
    + [("few.ppm", t, o) for t, o in (("pcx", {}), ("pcx", {"depth": 24}), ("png", {}))]
    + [("levels.pgm", t, {}) for t in ("pcx", "png", "pnm")]
    + [("bilevel.pbm", t, {}) for t in ("pcx", "png", "pgm")]
)


def job_id(job):
    source, to, options = job
    extra = "-".join("%s=%s" % kv for kv in sorted(options.items()))
    return "%s->%s%s" % (source, to, ("-" + extra) if extra else "")


def tool_flags(options):
    flags = []
    for key, value in sorted(options.items()):
        if key == "dpi":
            flags += ["--dpi", "%dx%d" % value]
        elif value is True:
            flags.append("--" + key.replace("_", "-"))
        else:
            flags += ["--" + key.replace("_", "-"), str(value)]
    return flags


def output_name(stem, source, to, options):
    """One output, or %d for a book that becomes a file per page."""
    if source.endswith(".dcx") and to not in ("dcx", "pdf", "tif", "tiff") and "page" not in options:
        return "%s-%%d.%s" % (stem, to)
    return "%s.%s" % (stem, to)


def written(directory):
    names = sorted(n for n in os.listdir(directory))
    return {n: open(os.path.join(directory, n), "rb").read() for n in names}


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    directory = str(tmp_path_factory.mktemp("sources"))
    return {name: make_source(name, directory) for name in {job[0] for job in JOBS}}


@pytest.mark.parametrize("job", JOBS, ids=job_id)
def test_pcxtool_convert_and_write_give_the_same_bytes(tmp_path, pcxtool, sources, job):
    source, to, options = job
    path, image, write_keywords = sources[source]
    outputs = {}
    for front in ("pcxtool", "convert", "write"):
        directory = tmp_path / front
        directory.mkdir()
        target = str(directory / output_name("out", source, to, options))
        if front == "pcxtool":
            run = subprocess.run([pcxtool, "convert"] + tool_flags(options) + [path, target],
                                 capture_output=True, text=True)
            assert run.returncode == 0, run.stderr
        elif front == "convert":
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", pcxflt.ConversionWarning)
                pcxflt.convert(path, target, **options)
        elif image is not None:
            keywords = dict(options, **write_keywords)
            if "dpi" in options:  # pcxtool's --dpi: the output's resolution
                keywords["dpi"] = options["dpi"]
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", pcxflt.ConversionWarning)
                pcxflt.write(target, image, **keywords)
        else:
            continue
        outputs[front] = written(directory)
    reference = outputs.pop("pcxtool")
    assert reference and all(reference.values())
    for front, got in outputs.items():
        assert sorted(got) == sorted(reference), front
        for name in reference:
            assert got[name] == reference[name], "%s differs from pcxtool's %s" % (front, name)


@pytest.fixture(scope="module")
def two_workers():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


def _groups():
    """The jobs by output type and options: one batch each."""
    groups = {}
    for source, to, options in JOBS:
        key = (to, tuple(sorted(options.items())))
        groups.setdefault(key, []).append(source)
    return sorted(groups.items(), key=lambda g: repr(g[0]))


@pytest.mark.parametrize("group", _groups(), ids=lambda g: "%s%s" % (g[0][0], "".join("-%s=%s" % kv for kv in g[0][1])))
def test_the_cluster_writes_what_the_pcxtool_batch_writes(tmp_path, pcxtool, sources, two_workers, group):
    from pcxflt.distributed import convert

    (to, items), names = group
    options = dict(items)
    files = [sources[name][0] for name in names]
    batch, cluster = tmp_path / "batch", tmp_path / "cluster"
    run = subprocess.run(
        [pcxtool, "convert", "--to", to, "--outdir", str(batch)] + tool_flags(options) + files,
        capture_output=True, text=True,
    )
    assert run.returncode == 0, run.stderr
    results = convert(files, str(cluster), to, client=two_workers, **options)
    assert [r.error for r in results] == [None] * len(files)
    reference = written(batch)
    got = written(cluster)
    assert sorted(got) == sorted(reference)
    for name in reference:
        assert got[name] == reference[name], "the cluster's %s differs from pcxtool's" % name
    assert sorted(os.path.basename(o) for r in results for o in r.outputs) == sorted(reference)
