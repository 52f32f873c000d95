"""Finding and loading libpcxflt.so and libpcxhost.so.

Where the module is looked for, first match wins:
  1. PCXFLT_MODULE, the module's path: it must load, nothing else is tried;
  2. the library folder that cmake --install wrote into the installed
     package (_paths.py): the module there must load, nothing else is
     tried, so that an installed package never mixes in other libraries;
  3. an installed layout beside the package: the libraries inside the
     package directory, or <prefix>/<libdir>/pcxflt/libpcxflt.so above it;
  4. the build tree of a source checkout (build/*/src/libpcxflt.so, Release
     builds without sanitizers first).
The host library is the one the module links: beside it, one directory up
(the installed layout), or wherever the module's run path found it.
"""

import ctypes
import os
import sysconfig
import threading

from . import _abi
from ._errors import Error

MODULE_NAME = "libpcxflt.so"
HOST_SONAME = "libpcxhost.so.0"

_lock = threading.Lock()
_loaded = None


class Libraries:
    """The two libraries with the prototypes of what the package calls."""

    def __init__(self, module_path, module, host):
        self.module_path = module_path
        self.module = module
        self.host = host
        B = ctypes.POINTER(_abi.BitmapDesc)
        self.fltInfo = _proc(module, "fltInfo", ctypes.c_int32, ctypes.POINTER(_abi.InfoRequest))
        self.fltLoad = _proc(module, "fltLoad", ctypes.c_int32, ctypes.POINTER(_abi.LoadRequest))
        self.fltSave = _proc(module, "fltSave", ctypes.c_int32, ctypes.POINTER(_abi.SaveRequest))
        self.fltDeletePage = _proc(
            module, "fltDeletePage", ctypes.c_int32, ctypes.POINTER(_abi.DeleteRequest)
        )
        self.HostOpen = _proc(
            host, "HostOpen", ctypes.c_int32, ctypes.c_char_p, ctypes.c_uint32, ctypes.c_uint32
        )
        self.HostClose = _proc(host, "HostClose", None, ctypes.c_int32)
        self.HostInitBitmap = _proc(
            host, "HostInitBitmap", None, B, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32
        )
        self.HostFreeBitmap = _proc(host, "HostFreeBitmap", None, B)
        self.HostCreatePalette = _proc(
            host, "HostCreatePalette", ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32
        )
        self.HostPaletteCount = _proc(host, "HostPaletteCount", ctypes.c_int32, ctypes.c_void_p)
        self.HostPaletteTable = _proc(
            host, "HostPaletteTable", ctypes.POINTER(ctypes.c_uint8), ctypes.c_void_p
        )
        self._save_procs = None

    def save_procs(self):
        """The host library's ready conversion procedures and its probe, or
        an Error when this build of libpcxhost has none."""
        if self._save_procs is None:
            names = ("HostBeginConvert", "HostConvertRows", "HostEndConvert", "HostProbeFile")
            missing = [n for n in names if not hasattr(self.host, n)]
            if missing:
                raise Error(
                    None,
                    "the host library beside %s has no %s: it is older than this package"
                    % (self.module_path, ", ".join(missing)),
                )
            probe = _proc(
                self.host,
                "HostProbeFile",
                ctypes.c_int32,
                ctypes.c_void_p,
                ctypes.c_char_p,
                ctypes.POINTER(_abi.FileInfo),
            )
            addr = lambda name: ctypes.cast(getattr(self.host, name), ctypes.c_void_p).value
            self._save_procs = (
                addr("HostBeginConvert"),
                addr("HostConvertRows"),
                addr("HostEndConvert"),
                probe,
                ctypes.cast(self.module.fltInfo, ctypes.c_void_p).value,
            )
        return self._save_procs


def _proc(lib, name, restype, *argtypes):
    try:
        fn = getattr(lib, name)
    except AttributeError:
        raise Error(None, "%s does not export %s" % (lib._name, name)) from None
    fn.restype = restype
    fn.argtypes = argtypes
    return fn


def _package_dir():
    return os.path.dirname(os.path.abspath(__file__))


def _recorded_module():
    """The module that cmake --install put beside this copy of the package,
    or None for a copy it did not install (a checkout, a pip install)."""
    try:
        from . import _paths
    except ImportError:
        return None
    # An absolute LIBRARY_DIR replaces the package's folder in the join.
    folder = os.path.join(_package_dir(), _paths.LIBRARY_DIR)
    return os.path.normpath(os.path.join(folder, "pcxflt", MODULE_NAME))


def _load_named(path, why):
    """The libraries of the module `path`, which must load; `why` says in
    messages where the path came from."""
    if not os.path.exists(path):
        raise Error(
            None, "cannot load the pcxflt module %s (%s): No such file or directory" % (path, why)
        )
    try:
        return _load_from(path)
    except OSError as e:
        raise Error(None, "cannot load the pcxflt module %s (%s): %s" % (path, why, e)) from None


def _installed_candidates():
    here = _package_dir()
    yield os.path.join(here, MODULE_NAME)
    libdirs = ["lib", "lib64"]
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        libdirs.insert(0, os.path.join("lib", multiarch))
    # <prefix>/lib/python3/dist-packages/pcxflt or
    # <prefix>/lib/python3.X/site-packages/pcxflt: the prefix is 3 or 4 up.
    up = here
    for _ in range(5):
        up = os.path.dirname(up)
        for libdir in libdirs:
            yield os.path.join(up, libdir, "pcxflt", MODULE_NAME)
    # cmake --install's usual prefixes
    for prefix in ("/usr/local", "/usr"):
        for libdir in libdirs:
            yield os.path.join(prefix, libdir, "pcxflt", MODULE_NAME)


def _cache_value(cache, key):
    for line in cache.splitlines():
        if line.startswith(key + ":"):
            return line.split("=", 1)[1].strip()
    return None


def _build_tree_candidates():
    # python/pcxflt -> the checkout's root
    root = os.path.dirname(os.path.dirname(_package_dir()))
    build = os.path.join(root, "build")
    try:
        names = sorted(os.listdir(build))
    except OSError:
        return []
    ranked = []
    for name in names:
        path = os.path.join(build, name, "src", MODULE_NAME)
        if not os.path.exists(path):
            continue
        try:
            with open(os.path.join(build, name, "CMakeCache.txt")) as f:
                cache = f.read()
        except OSError:
            continue
        # A sanitizer runtime must be loaded first and a 32-bit module
        # cannot load into this process: such trees are no use here.
        if _cache_value(cache, "PCXFLT_SANITIZER") or _cache_value(cache, "PCXFLT_M32") == "ON":
            continue
        release = _cache_value(cache, "CMAKE_BUILD_TYPE") == "Release"
        ranked.append((not release, -os.path.getmtime(path), path))
    return [path for _, _, path in sorted(ranked)]


def _load_host(module_path):
    here = os.path.dirname(module_path)
    for candidate in (os.path.join(here, HOST_SONAME), os.path.join(here, "..", HOST_SONAME)):
        if os.path.exists(candidate):
            try:
                return ctypes.CDLL(candidate)
            except OSError:
                pass
    # The module's own run path found it: a library already loaded is
    # found again by its soname.
    return ctypes.CDLL(HOST_SONAME)


def _load_from(path):
    module = ctypes.CDLL(path, mode=ctypes.RTLD_LOCAL)
    host = _load_host(os.path.realpath(path))
    return Libraries(path, module, host)


def load():
    """The loaded libraries; the first call finds and loads them."""
    global _loaded
    with _lock:
        if _loaded is not None:
            return _loaded
        explicit = os.environ.get("PCXFLT_MODULE")
        if explicit:
            _loaded = _load_named(explicit, "from PCXFLT_MODULE")
            return _loaded
        recorded = _recorded_module()
        if recorded:
            _loaded = _load_named(recorded, "where cmake --install put it for this package")
            return _loaded
        tried = []
        for path in list(_installed_candidates()) + _build_tree_candidates():
            if not os.path.exists(path):
                continue
            try:
                _loaded = _load_from(path)
                return _loaded
            except OSError as e:
                tried.append("%s: %s" % (path, e))
        where = "".join("\n  " + t for t in tried)
        raise Error(
            None,
            "cannot find the pcxflt module (%s): set PCXFLT_MODULE to its path, install it "
            "beside this package, or build the source tree%s" % (MODULE_NAME, where),
        )
