#!/usr/bin/env bash
# The main commands of pcxtool on the bundled sample: split a multi-page
# DCX file into PNGs, inspect it, and build a DCX file from PNGs again.
#
#   samples/demo.sh BUILD_DIR      (outputs go to BUILD_DIR/demo-out)
set -euo pipefail

build=${1:?usage: samples/demo.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/tools/pcxtool/pcxtool
out=$build/demo-out
rm -rf "$out"
mkdir -p "$out"

"$here/make_samples.sh" "$tool" "$out/samples"

set -x
"$tool" info "$out/samples/sample.dcx"
"$tool" convert "$out/samples/sample.dcx" "$out/page-%d.png"
"$tool" convert "$out/page-1.png" "$out/page-2.png" "$out/page-3.png" "$out/page-4.png" \
    "$out/rebuilt.dcx"
"$tool" pages "$out/rebuilt.dcx"
"$tool" pages "$out/rebuilt.dcx" delete 2
"$tool" info --json "$out/rebuilt.dcx"
"$tool" convert --to pnm --outdir "$out/pnm" -j 4 "$out/samples/sample.dcx"
