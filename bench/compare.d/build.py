"""The programs the comparison runs: a Release build with pcxtool, the
sample generator compiled from the repository's sources, and the peers."""

import os
import pathlib
import shutil
import subprocess

REPO = pathlib.Path(__file__).resolve().parents[2]

# The sample generator: the benchmarks' content generator, the test
# builders' run-length coder (not the module's), a plain reader.
SAMPLE_SOURCES = [
    "bench/compare.d/sample_main.cpp",
    "bench/compare.d/sample_make.cpp",
    "bench/compare.d/sample_check.cpp",
    "bench/content.cpp",
    "tests/support/pcx_builder.cpp",
    "src/codec/rle_encoder.cpp",  # content.cpp's encode_content needs it; unused here
    "src/codec/rle_encode_simd.cpp",  # the encoder's 16-byte scan
    "src/codec/cpu_features.cpp",  # which vector paths the processor runs
]
SAMPLE_INCLUDES = ["tests", "src", "include"]
# Quote includes only: on the full include path, bench/compare (this
# script) would stand in for the standard header <compare>.
SAMPLE_QUOTE_INCLUDES = ["bench", "bench/filter"]


class BuildError(RuntimeError):
    pass


def _run(cmd, what):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise BuildError(f"{what} failed:\n{done.stdout[-4000:]}")


def release_build(build_dir, default):
    """Builds pcxtool and the module (and the whole-call benchmarks when
    the tree has them) and returns the build directory."""
    build = pathlib.Path(build_dir) if build_dir else REPO / "build" / "release"
    if default or not (build / "CMakeCache.txt").exists():
        # As scripts/demo does, plus the benchmarks for the in-process figures.
        _run(["cmake", "-S", str(REPO), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
              "-DPCXFLT_BUILD_TESTS=OFF", "-DPCXFLT_BUILD_BENCHMARKS=ON"], "configuring " + str(build))
    cache = (build / "CMakeCache.txt").read_text(errors="replace")
    targets = ["pcxtool", "pcxflt", "pcxhost"]
    if "PCXFLT_BUILD_BENCHMARKS:BOOL=ON" in cache:
        targets += ["pcxflt_bench_filter", "pcxflt_bench_codec"]
    _run(["cmake", "--build", str(build), "-j", str(os.cpu_count() or 4), "--target", *targets],
         "building " + " ".join(targets))
    build_type = next((line.split("=", 1)[1] for line in cache.splitlines()
                       if line.startswith("CMAKE_BUILD_TYPE:")), "")
    return build, build_type


def pcxtool_paths(build):
    tool = build / "tools" / "pcxtool" / "pcxtool"
    module = build / "src" / "libpcxflt.so"
    if not tool.exists() or not module.exists():
        raise BuildError(f"{build} holds no pcxtool and libpcxflt.so")
    return tool, module


def sample_tool(workdir):
    """Compiles the sample generator into workdir and returns its path."""
    out = pathlib.Path(workdir) / "pcxflt_samples"
    cxx = os.environ.get("CXX", "g++")
    cmd = [cxx, "-std=c++20", "-O2", "-Wall", "-Wextra", "-Wpedantic", "-Wshadow",
           "-Wconversion", "-Wno-sign-conversion", "-o", str(out)]
    cmd += ["-I" + str(REPO / d) for d in SAMPLE_INCLUDES]
    for d in SAMPLE_QUOTE_INCLUDES:
        cmd += ["-iquote", str(REPO / d)]
    cmd += [str(REPO / s) for s in SAMPLE_SOURCES]
    _run(cmd, "compiling the sample generator")
    return out


def install_deps():
    """Runs bench/install-deps when something it installs is missing: as root
    it installs them, otherwise the cases that need them say so."""
    needed = ["/usr/include/FreeImage.h", "/usr/bin/convert", "/usr/bin/gm", "/usr/bin/pdfimages",
              "/usr/bin/qpdf", "/usr/bin/tiffcp", "/usr/bin/img2pdf"]
    if all(os.path.exists(p) for p in needed) and _has_module("/usr/bin/python3", "numpy"):
        return None
    if os.geteuid() != 0:
        return "not root: run bench/install-deps for FreeImage, numpy and the peers"
    done = subprocess.run([str(REPO / "bench" / "install-deps")], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    return None if done.returncode == 0 else done.stdout[-2000:]


def inproc_tool(workdir, build):
    """Compiles pcxflt_inproc (the module through the host library, and
    FreeImage when its header is installed) and returns (path, has FreeImage)."""
    out = pathlib.Path(workdir) / "pcxflt_inproc"
    host = build / "src" / "host"
    cxx = os.environ.get("CXX", "g++")
    cmd = [cxx, "-std=c++20", "-O2", "-Wall", "-Wextra", "-I" + str(REPO / "include"), "-o",
           str(out), str(REPO / "bench/compare.d/inproc_load.cpp"), "-L" + str(host), "-lpcxhost",
           "-Wl,-rpath," + str(host), "-ldl"]
    freeimage = os.path.exists("/usr/include/FreeImage.h")
    if freeimage:
        cmd += ["-DPCXFLT_WITH_FREEIMAGE", "-lfreeimage"]
    _run(cmd, "compiling the in-process loader")
    return out, freeimage


def peer_programs():
    """The peers found on this machine, by name; missing ones are None."""
    def found(path):
        return path if path and os.access(path, os.X_OK) else None
    return {
        # /usr/bin/convert, not a convert that something else put first on PATH.
        "imagemagick": found("/usr/bin/convert"),
        "graphicsmagick": found(shutil.which("gm")),
        "netpbm": found(shutil.which("pcxtoppm")) and found(shutil.which("ppmtopcx")),
        "netpbm_decode": found(shutil.which("pcxtoppm")),
        "netpbm_encode": found(shutil.which("ppmtopcx")),
        # Debian's python3, which has PIL (a pyenv python3 may not).
        "pillow": found("/usr/bin/python3") if _has_pil("/usr/bin/python3") else None,
    }


def _has_pil(python):
    return _has_module(python, "PIL")


def _has_module(python, name):
    if not os.access(python, os.X_OK):
        return False
    return subprocess.run([python, "-c", "import " + name],
                          stderr=subprocess.DEVNULL).returncode == 0
