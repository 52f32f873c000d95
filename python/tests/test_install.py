"""The package installs offline into a venv, and with cmake --install beside the libraries it then finds alone."""

import os
import shutil
import subprocess
import sys

import pytest

import pcx_files
import pcxflt._library


def test_pip_installs_without_a_network_or_a_compiler(tmp_path):
    if subprocess.run([sys.executable, "-c", "import ensurepip"]).returncode != 0:
        pytest.skip("venv cannot bootstrap pip (python3-venv is not installed)")
    source = tmp_path / "src"
    package = os.path.dirname(pcxflt._library.__file__)
    shutil.copytree(package, source / "pcxflt", ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(os.path.join(os.path.dirname(package), "pyproject.toml"), source)
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.pop("PYTHONPATH", None)
    subprocess.run(
        [python, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-deps", str(source)],
        check=True, env=env, cwd=str(tmp_path),
    )
    picture = tmp_path / "page.pcx"
    picture.write_bytes(pcx_files.KINDS[-1].make(5, 4)[0])
    env["PCXFLT_MODULE"] = pcxflt._library.load().module_path
    out = subprocess.run(
        [python, "-c", "import pcxflt; print(pcxflt.__file__); print(pcxflt.read(%r).shape)" % str(picture)],
        check=True, env=env, cwd=str(tmp_path), capture_output=True, text=True,
    ).stdout.split("\n")
    assert out[0].startswith(str(venv))
    assert out[1] == "(4, 5, 3)"


def _cache_value(cache, key):
    for line in cache.splitlines():
        if line.startswith(key + ":"):
            return line.split("=", 1)[1].strip()
    return None


SCRIPT = """
import os, sys
import numpy as np
import pcxflt, pcxflt._library, pcxflt._convert_lib
print(pcxflt.__file__)
print(pcxflt._library.load().module_path)
print(pcxflt._convert_lib.load().path)
rgb = np.zeros((3, 5, 3), np.uint8)
rgb[1, 2] = (200, 10, 30)
pcxflt.write("one.pcx", rgb)
print(pcxflt.convert("one.pcx", "one.png"))
print(pcxflt.read("one.pcx").tolist() == rgb.tolist())
"""


def test_cmake_install_puts_the_package_with_the_libraries_it_finds(tmp_path):
    # The build tree of the libraries under test, installed into a new
    # prefix; the installed package, run without PCXFLT_MODULE and with
    # nothing of the checkout or the build tree on its path, must load the
    # libraries of that prefix and no others.
    build = os.path.dirname(os.path.dirname(os.path.realpath(pcxflt._library.load().module_path)))
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            cache = f.read()
    except OSError:
        pytest.skip("the module is not in a CMake build tree")
    if _cache_value(cache, "PCXFLT_INSTALL_PYTHON") == "OFF":
        pytest.skip("the build tree was configured not to install the Python package")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    site = _cache_value(cache, "PCXFLT_PYTHON_DIR") or "lib/python3/dist-packages"
    site = site if os.path.isabs(site) else str(prefix / site)
    work = tmp_path / "work"
    work.mkdir()
    env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": site}
    out = subprocess.run([sys.executable, "-c", SCRIPT], env=env, cwd=str(work),
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    package, module, convert, written, same = out.stdout.splitlines()
    assert package == os.path.join(site, "pcxflt", "__init__.py")
    for library in (module, convert):
        assert os.path.realpath(library).startswith(str(prefix) + os.sep), library
    assert module.endswith(os.path.join("pcxflt", "libpcxflt.so"))
    assert written == "['one.png']" and same == "True"
    assert (work / "one.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
