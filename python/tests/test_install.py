"""The package installs offline into a venv and finds the module from PCXFLT_MODULE."""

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
