"""Small hostile files cannot make a read allocate more than their data backs (64 MB beyond what it returns)."""

import os
import struct
import subprocess
import sys
import textwrap

import pytest

import pcx_files

SIDE = 16384  # 2**28 pixels: the host's default limit, 768 MB at 24 bits
ALLOWED = 64 << 20


def big_header(bits, planes, width=SIDE, height=SIDE):
    line = pcx_files.even((width * bits + 7) // 8)
    return pcx_files.header(width, height, bits, planes, line)


def runs(count, value=0x55):
    """`count` bytes of codes: runs of 63, as far as they go."""
    return (bytes([0xFF, value]) * (count // 2 + 1))[:count]


def grey_palette():
    return b"\x0c" + bytes(v for v in range(256) for _ in range(3))


def dcx_of_one_cut_page():
    # Every one of the 1023 entries lists the same cut page: 4,232 bytes.
    directory = struct.pack("<I", pcx_files.DCX_MAGIC) + struct.pack("<I", 4100) * 1023
    return directory.ljust(4100, b"\0") + big_header(8, 3) + runs(4)


# name: (file bytes, what each read of it does)
FILES = {
    "dcx_1023_entries_one_cut_page": dcx_of_one_cut_page(),
    "header_only_24_bit": big_header(8, 3),
    "905_bytes_8_bit_with_palette": big_header(8, 1) + runs(8) + grey_palette(),
    "905_bytes_24_bit": big_header(8, 3) + runs(777),
    "905_bytes_four_planes": big_header(1, 4) + runs(777),
}

SCRIPT = textwrap.dedent(
    """
    import resource, sys, warnings
    sys.path.insert(0, sys.argv[1])
    import numpy as np
    import pcxflt

    def address_space():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    # Everything a read loads (the libraries, the callback, the report) is
    # loaded before the limit is set.
    pcxflt.read(sys.argv[2])
    with pcxflt.open(sys.argv[2]) as doc:
        doc[0].rgb()
    limit = address_space() + int(sys.argv[4])
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    path, call = sys.argv[3], sys.argv[5]
    outcomes = set()
    def attempt(read):
        try:
            got = read()
            outcomes.add("array %s" % (got.shape,))
        except pcxflt.TruncatedError as e:
            outcomes.add("TruncatedError row %d" % e.row)
        except BaseException as e:
            outcomes.add("%s: %s" % (type(e).__name__, e))
    warnings.simplefilter("ignore")
    if call == "every_page":
        with pcxflt.open(path) as doc:
            for page in doc:
                attempt(page.rgb)
                attempt(lambda: page.rgb(lenient=True))
    else:
        attempt(lambda: pcxflt.read(path, page="last"))
        attempt(lambda: pcxflt.read(path, page=1, lenient=call == "lenient"))
    print(sorted(outcomes))
    """
)


def run_limited(tmp_path, path, returned, call):
    small = tmp_path / "small.pcx"
    small.write_bytes(pcx_files.KINDS[8].make(16, 16)[0])
    package = os.path.dirname(os.path.dirname(os.path.abspath(pcx_files.__file__)))
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    out = subprocess.run(
        [sys.executable, "-c", SCRIPT, package, str(small), str(path), str(returned + ALLOWED), call],
        capture_output=True, text=True, env=env, timeout=300,
    )
    assert out.returncode == 0, out.stderr
    return out.stdout.strip()


@pytest.mark.parametrize("name", sorted(FILES))
def test_hostile_small_files_are_refused_within_the_memory_bound(tmp_path, name):
    path = tmp_path / (name + (".dcx" if name.startswith("dcx") else ".pcx"))
    path.write_bytes(FILES[name])
    assert path.stat().st_size < 1 << 20
    calls = ["every_page"] if name.startswith("dcx") else ["strict"]
    if name != "905_bytes_four_planes":  # its first rows are complete
        calls.append("lenient")
    for call in calls:
        outcome = run_limited(tmp_path, path, 0, call)
        assert outcome.startswith("['TruncatedError row") and "," not in outcome, outcome


# name: (bits, planes, channels returned); 8192 x 8192, two rows of data.
# An 8-bit page's indices would be 64 MB more than its colours, an RGBA
# page's alpha plane read apart from its colours too.
LENIENT = {"8_bit": (8, 1, 3), "rgba": (8, 4, 4)}


@pytest.mark.parametrize("name", sorted(LENIENT))
def test_a_lenient_read_holds_little_beside_the_array_it_returns(tmp_path, name):
    bits, planes, channels = LENIENT[name]
    side = 8192
    row = planes * side
    path = tmp_path / (name + ".pcx")
    palette = grey_palette() if planes == 1 else b""
    path.write_bytes(big_header(bits, planes, side, side) + runs(2 * 2 * (row // 63 + 1)) + palette)
    assert path.stat().st_size < 1 << 20
    assert run_limited(tmp_path, path, channels * side * side, "lenient") == str(
        ["TruncatedError row 2", "array (%d, %d, %d)" % (side, side, channels)])
