"""The package's constants and row sizes are the public headers' own, as a C compiler sees them."""

import os
import shutil
import subprocess

import pytest

from pcxflt import _abi

INCLUDE = os.path.join(os.path.dirname(__file__), "..", "..", "include")

CONSTANTS = sorted(
    name for name, value in vars(_abi).items() if name.isupper() and isinstance(value, int) and not isinstance(value, bool)
)

ROW_CASES = [(w, b) for w in (-1, 0, 1, 2, 3, 7, 8, 9, 13, 31, 32, 33, 32767, 65535) for b in (0, 1, 2, 4, 8, 24, 32)]


def compiled(tmp_path, lines):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler")
    source = tmp_path / "values.c"
    source.write_text("\n".join(
        ["#include <stdio.h>", "#include <stdint.h>", '#include "pcxflt/filter.h"', '#include "pcxflt/layout.h"',
         "int main(void) {"] + lines + ["return 0; }"]))
    exe = tmp_path / "values"
    subprocess.run([compiler, "-I", INCLUDE, str(source), "-o", str(exe)], check=True)
    return dict(line.split(" ", 1) for line in subprocess.check_output([str(exe)], text=True).splitlines())


def test_every_constant_is_the_headers_value(tmp_path):
    lines = []
    for name in CONSTANTS:
        lines += ["#ifdef %s" % name, 'printf("%s %%lld\\n", (long long)(%s));' % (name, name),
                  "#else", 'printf("%s missing\\n");' % name, "#endif"]
    values = compiled(tmp_path, lines)
    assert {name: values[name] for name in CONSTANTS} == {name: str(getattr(_abi, name)) for name in CONSTANTS}


def test_row_sizes_are_layout_h_s(tmp_path):
    lines = ['printf("%d,%d %%lld %%lld\\n", (long long)pcxflt_row_data_bytes(%d, %d), '
             "(long long)pcxflt_row_stride(%d, %d));" % (w, b, w, b, w, b) for w, b in ROW_CASES]
    values = compiled(tmp_path, lines)
    for w, b in ROW_CASES:
        assert values["%d,%d" % (w, b)] == "%d %d" % (_abi.row_data_bytes(w, b), _abi.row_stride(w, b)), (w, b)
