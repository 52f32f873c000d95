"""The desktop benchmark; see bench/desktop."""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
QUERY_LOADERS = "/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders"


def build_tree(build):
    if build:
        return pathlib.Path(build).resolve()
    tree = ROOT / "build" / "bench-desktop"
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
                    "-DPCXFLT_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(tree), "-j8", "--target", "pcxflt", "pcxtool",
                    "pixbufloader-pcxflt"], check=True, stdout=subprocess.DEVNULL)
    return tree


def photo(size):
    import numpy as np
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:size, 0:size].astype(np.float32) / size
    base = np.stack([128 + 100 * np.sin(6 * x + 2 * y), 128 + 90 * np.cos(5 * y - 3 * x),
                     128 + 80 * np.sin(4 * (x + y))], axis=-1)
    noise = rng.integers(-8, 9, size=base.shape)
    return np.clip(base + noise, 0, 255).astype(np.uint8)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", help="a built tree (default: a Release build of its own)")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--size", type=int, default=4000)
    args = parser.parse_args()
    tree = build_tree(args.build)
    loader = tree / "desktop" / "libpixbufloader-pcxflt.so"
    pcxtool = tree / "tools" / "pcxtool" / "pcxtool"
    work = pathlib.Path(tempfile.mkdtemp(prefix="pcxflt-bench-desktop-"))
    try:
        # The build's loader and the DCX MIME type, before gdk-pixbuf starts.
        cache = subprocess.run([QUERY_LOADERS, str(loader)], check=True, capture_output=True)
        (work / "loaders.cache").write_bytes(cache.stdout)
        (work / "share/mime/packages").mkdir(parents=True)
        shutil.copy(ROOT / "desktop/mime/pcxflt.xml", work / "share/mime/packages")
        subprocess.run(["update-mime-database", str(work / "share/mime")], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.environ["GDK_PIXBUF_MODULE_FILE"] = str(work / "loaders.cache")
        os.environ["XDG_DATA_DIRS"] = f"{work / 'share'}:/usr/share"
        os.environ["PCXFLT_MODULE"] = str(tree / "src" / "libpcxflt.so")
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf, GLib

        timer = work / "pixbuf_load"
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gdk-pixbuf-2.0"], check=True,
                               capture_output=True, text=True).stdout.split()
        subprocess.run(["cc", "-O2", "-o", str(timer), str(HERE / "pixbuf_load.c"), *flags],
                       check=True)

        pixels = photo(args.size)
        source = pixels.tobytes()
        raw = work / "photo.rgb"
        raw.write_bytes(source)
        ppm = work / "photo.ppm"
        ppm.write_bytes(b"P6\n%d %d\n255\n" % (args.size, args.size) + source)
        pcx = work / "photo.pcx"
        subprocess.run([str(pcxtool), "-q", "convert", str(ppm), str(pcx)], check=True)
        png = work / "photo.png"
        picture = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(source), GdkPixbuf.Colorspace.RGB,
                                                  False, 8, args.size, args.size, args.size * 3)
        picture.savev(str(png), "png", [], [])

        cases = {"png (gdk-pixbuf, file)": ("file", png), "pcx (pcxflt, file)": ("file", pcx),
                 "pcx (pcxflt, 64 KiB steps)": ("steps", pcx)}
        times = {name: [] for name in cases}
        # Rounds alternate between the cases, one load each.
        for _ in range(args.rounds):
            for name, (mode, path) in cases.items():
                out = subprocess.run([str(timer), mode, str(path), str(raw), "1"], check=True,
                                     capture_output=True, text=True).stdout
                times[name].append(float(out.split()[0]))
        med = {name: statistics.median(t) for name, t in times.items()}
        print(f"{args.size} x {args.size} 24-bit photo: PNG {png.stat().st_size} bytes, "
              f"PCX {pcx.stat().st_size} bytes; median of {args.rounds} rounds")
        for name, t in med.items():
            print(f"  {name:28s} {t:8.1f} ms")
        pcx_png = med["pcx (pcxflt, file)"] / med["png (gdk-pixbuf, file)"]
        steps_whole = med["pcx (pcxflt, 64 KiB steps)"] / med["pcx (pcxflt, file)"]
        print(f"  pcx / png: {pcx_png:.2f} (target <= 1.00)   "
              f"incremental / whole: {steps_whole:.2f} (target <= 1.20)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
