#!/usr/bin/env bash
# Installs the build under a temporary prefix, then compiles the README's
# host examples against that install with pkg-config, exactly as the README
# builds them, and runs them: the save example twice (a new book, then a
# second page), the load example on page 2; and, where the conversion
# library is built, its example, which finds the installed module itself.
#   readme_examples.sh BUILD_DIR README C_COMPILER [EXTRA_FLAGS...]
set -euo pipefail
build=$1 readme=$2 cc=$3
shift 3
extra=("$@")

work=$(mktemp -d "${TMPDIR:-/tmp}/pcxflt-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# The pkg-config file must work from wherever the tree was installed.
pc=$(find "$prefix" -name pcxflt.pc -print -quit)
[ -n "$pc" ] || { echo "no pcxflt.pc under $prefix"; exit 1; }
if grep -q "$build\|/usr/local" "$pc"; then
    echo "pcxflt.pc names a fixed path:"; cat "$pc"; exit 1
fi
export PKG_CONFIG_PATH=$(dirname "$pc")
case "$(pkg-config --variable=libdir pcxflt)" in
"$prefix"/*) ;;
*) echo "pkg-config's libdir lies outside the install: $(pkg-config --variable=libdir pcxflt)"; exit 1 ;;
esac

# Each example is the C block after its "<!-- example: NAME -->" line.
for name in save_page load_page; do
    awk -v marker="<!-- example: $name.c -->" '
        $0 == marker { found = 1; next }
        found && /^```c$/ { copying = 1; next }
        copying && /^```$/ { exit }
        copying { print }' "$readme" >"$work/$name.c"
    [ -s "$work/$name.c" ] || { echo "README has no example $name.c"; exit 1; }
    # shellcheck disable=SC2046  # pkg-config's flags are meant to split
    "$cc" -std=c99 -Wall -Wextra -Werror "${extra[@]}" -o "$work/$name" "$work/$name.c" \
        $(pkg-config --cflags --libs pcxflt) -ldl \
        -Wl,-rpath,"$(pkg-config --variable=libdir pcxflt)" \
        -DPCXFLT_MODULE="\"$(pkg-config --variable=moduledir pcxflt)/libpcxflt.so\""
done

# The conversion library's example, when the build has the library.
convert_pc=$(find "$prefix" -name pcxconvert.pc -print -quit)
if [ -n "$convert_pc" ]; then
    awk -v marker="<!-- example: convert_page.c -->" '
        $0 == marker { found = 1; next }
        found && /^```c$/ { copying = 1; next }
        copying && /^```$/ { exit }
        copying { print }' "$readme" >"$work/convert_page.c"
    [ -s "$work/convert_page.c" ] || { echo "README has no example convert_page.c"; exit 1; }
    # shellcheck disable=SC2046
    "$cc" -std=c99 -Wall -Wextra -Werror "${extra[@]}" -o "$work/convert_page" "$work/convert_page.c" \
        $(pkg-config --cflags --libs pcxconvert) -Wl,-rpath,"$(pkg-config --variable=libdir pcxconvert)"
fi

cd "$work"
./save_page
./save_page
out=$(./load_page) || { echo "load example failed: $out"; exit 1; }
echo "$out"
[ "$out" = "page 2: 64 x 48 at 8 bits, 256 colours" ] || { echo "unexpected: $out"; exit 1; }
if [ -x convert_page ]; then
    # No module path given: the library finds the installed module itself.
    out=$(env -u PCXTOOL_MODULE ./convert_page) || { echo "convert example failed: $out"; exit 1; }
    echo "$out"
    [ "$out" = "$(printf 'wrote gradient.pcx\nwrote gradient.png')" ] || { echo "unexpected: $out"; exit 1; }
    [ "$(head -c 8 gradient.png | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
        { echo "gradient.png is no PNG file"; exit 1; }
fi
echo "README examples: built against the install and ran"
