"""Shared fixtures: the package on the path, the built pcxtool, the peers."""

import os
import shutil
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)


def pcxtool_path():
    """pcxtool of the same build tree as the module, or PCXTOOL."""
    explicit = os.environ.get("PCXTOOL")
    if explicit:
        return explicit
    import pcxflt._library as lib

    module = lib.load().module_path
    candidate = os.path.join(os.path.dirname(module), "..", "tools", "pcxtool", "pcxtool")
    return os.path.normpath(candidate) if os.path.exists(candidate) else None


@pytest.fixture(scope="session")
def pcxtool():
    path = pcxtool_path()
    if path is None:
        pytest.skip("pcxtool is not built beside the module")
    return path


def peer(program):
    """Skip unless the peer program is installed."""
    path = shutil.which(program)
    if path is None:
        pytest.skip("%s is not installed" % program)
    return path
