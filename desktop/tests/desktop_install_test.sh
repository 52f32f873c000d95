#!/usr/bin/env bash
# Guards what `cmake --install` gives the desktop: installs the build under a
# temporary prefix (which writes its loader cache and MIME database), then
# checks, as a desktop does: gio and xdg-mime call a DCX file image/x-dcx
# (by name and by content); the thumbnailer's Exec line, run as a file
# manager runs it, writes a PNG of the requested size; gdk-pixbuf through
# the installed cache and Qt through the installed plugin open PCX and DCX,
# each finding the installed module by itself.
#   desktop_install_test.sh BUILD_DIR PCXTOOL PRELOAD [QT_TEST_BINARY QT_MAJOR]...
set -euo pipefail
build=$1 pcxtool=$2 preload=$3
shift 3

work=$(mktemp -d "${TMPDIR:-/tmp}/pcxflt-desktop-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log"; exit 1; }
fail() { echo "FAIL: $*" >&2; exit 1; }
found() { find "$prefix" -path "$1" -print -quit; }

# Fixtures from pcxtool: a 300 x 200 page, and a book of three pages.
/usr/bin/python3 - "$work" <<'PY'
import sys
w, h = 300, 200
rows = bytearray()
for y in range(h):
    for x in range(w):
        rows += bytes([(x * 3) % 256, (y * 5) % 256, (x ^ y) % 256])
open(sys.argv[1] + "/page.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rows)
PY
"$pcxtool" -q convert "$work/page.ppm" "$work/page.pcx"
"$pcxtool" -q convert "$work/page.ppm" "$work/page.ppm" "$work/page.ppm" "$work/book.dcx"
cp "$work/book.dcx" "$work/book-without-extension"

# MIME: without the package nothing knows DCX; with it, by glob and by magic.
type=$(XDG_DATA_DIRS=/usr/share gio info -a standard::content-type "$work/book.dcx" |
    sed -n 's/.*standard::content-type: //p')
[ "$type" != image/x-dcx ] || fail "image/x-dcx is known without the package: the test proves nothing"
# xdg-mime asks shared-mime-info through mimetype(1), not file(1).
command -v mimetype >/dev/null || fail "mimetype (libfile-mimeinfo-perl) is missing"
export XDG_DATA_DIRS=$prefix/share:/usr/share
[ -f "$prefix/share/mime/packages/pcxflt.xml" ] || fail "no share/mime/packages/pcxflt.xml"
for f in book.dcx book-without-extension; do
    type=$(gio info -a standard::content-type "$work/$f" | sed -n 's/.*standard::content-type: //p')
    [ "$type" = image/x-dcx ] || fail "gio info $f: '$type', not image/x-dcx"
    type=$(xdg-mime query filetype "$work/$f")
    [ "$type" = image/x-dcx ] || fail "xdg-mime query filetype $f: '$type', not image/x-dcx"
done
type=$(gio info -a standard::content-type "$work/page.pcx" | sed -n 's/.*standard::content-type: //p')
[ "$type" = image/vnd.zbrush.pcx ] || fail "a PCX file became '$type'"

run_sanitized() {
    if [ -n "$preload" ]; then
        ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD=$preload "$@"
    else
        "$@"
    fi
}

# The thumbnailer, as a file manager runs it: the Exec line's words, with
# %s the size, %i the input path, %u its URI and %o the output.
entry=$prefix/share/thumbnailers/pcxflt.thumbnailer
[ -f "$entry" ] || fail "no share/thumbnailers/pcxflt.thumbnailer"
grep -q '^MimeType=.*image/x-dcx;' "$entry" || fail "the thumbnailer takes no DCX"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
try_exec=$(sed -n 's/^TryExec=//p' "$entry")
[ -x "$try_exec" ] || fail "TryExec $try_exec is not an installed program"
for input in page.pcx book.dcx; do
    out=$work/$input.thumbnail.png
    read -ra words <<<"$exec_line"
    argv=()
    for w in "${words[@]}"; do
        case $w in
        %s) argv+=(128) ;;
        %i) argv+=("$work/$input") ;;
        %u) argv+=("file://$work/$input") ;;
        %o) argv+=("$out") ;;
        *) argv+=("$w") ;;
        esac
    done
    env -u PCXFLT_MODULE "${argv[@]}" || fail "the thumbnailer failed on $input"
    size=$(/usr/bin/python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$out")
    [ "$size" = 128x85 ] || fail "thumbnail of $input is $size, not 128x85"
done

# gdk-pixbuf through the installed cache; the loader finds the installed module.
cache=$(found '*/gdk-pixbuf-2.0/*/loaders.cache')
[ -n "$cache" ] || fail "the install wrote no loaders.cache"
grep -q libpixbufloader-pcxflt.so "$cache" || fail "loaders.cache lists no pcxflt loader"
GDK_PIXBUF_MODULE_FILE=$cache run_sanitized env -u PCXFLT_MODULE /usr/bin/python3 - "$work" <<'PY' ||
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
for name, pages in (("page.pcx", "1"), ("book.dcx", "3")):
    p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1] + "/" + name)
    assert (p.get_width(), p.get_height()) == (300, 200), name
    assert p.get_option("page-count") == pages, name
PY
    fail "gdk-pixbuf could not open PCX and DCX through the installed loader"

# Qt through each installed plugin: the plugin tests, with Qt's plugin path
# at the install and the module found by the plugin itself.
while [ $# -ge 2 ]; do
    qt_test=$1 major=$2
    shift 2
    plugin=$(found "*/qt$major/plugins/imageformats/libqpcxflt.so")
    [ -n "$plugin" ] || fail "no Qt $major plugin installed"
    QT_PLUGIN_PATH=$(dirname "$(dirname "$plugin")") PCXFLT_TEST_INSTALLED=1 \
        "$qt_test" --gtest_filter='QtPlugin.*:QtBook.*:QtWriteBook.*' >"$work/qt$major.log" 2>&1 ||
        { cat "$work/qt$major.log"; fail "Qt $major could not use the installed plugin"; }
done
echo "desktop install: ok"
