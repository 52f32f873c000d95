#!/usr/bin/env bash
# Builds the bundled sample images from nothing: four pictures written as
# plain PNM text by awk, turned into PNGs by pcxtool, and a four-page DCX
# file made from those PNGs.
#
#   samples/make_samples.sh PCXTOOL OUTDIR
#
# OUTDIR receives gradient.png (24-bit colour), rings.png (16 colours),
# letter.png (black and white), ramp.png (256 greys) and sample.dcx.
set -euo pipefail

tool=${1:?usage: make_samples.sh PCXTOOL OUTDIR}
out=${2:?usage: make_samples.sh PCXTOOL OUTDIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A smooth colour gradient: far more than 256 colours, so a 24-bit page.
awk 'BEGIN {
    w = 320; h = 200
    print "P3"; print w, h; print 255
    for (y = 0; y < h; y++) {
        line = ""
        for (x = 0; x < w; x++) {
            r = int(255 * x / (w - 1))
            g = int(255 * y / (h - 1))
            b = int(127.5 + 127.5 * sin(x / 23.0 + y / 31.0))
            line = line r " " g " " b " "
        }
        print line
    }
}' > "$work/gradient.ppm"

# Concentric rings in 16 colours: a 4-bit page with an exact palette.
awk 'BEGIN {
    split("0 0 0 128 0 0 0 128 0 128 128 0 0 0 128 128 0 128 0 128 128 192 192 192 " \
          "128 128 128 255 0 0 0 255 0 255 255 0 0 0 255 255 0 255 0 255 255 255 255 255", c, " ")
    w = 240; h = 160
    print "P3"; print w, h; print 255
    for (y = 0; y < h; y++) {
        line = ""
        for (x = 0; x < w; x++) {
            d = sqrt((x - w / 2) ^ 2 + (y - h / 2) ^ 2)
            i = int(d / 9) % 16
            line = line c[3 * i + 1] " " c[3 * i + 2] " " c[3 * i + 3] " "
        }
        print line
    }
}' > "$work/rings.ppm"

# A page of "text": rows of word-like black bars on white, 1 bit.
awk 'BEGIN {
    w = 400; h = 300; srand(7)
    print "P1"; print w, h
    for (line = 0; line < 20; line++) {
        x = 30
        while (x < w - 30) { n = 8 + int(rand() * 40); for (i = 0; i < n; i++) word[line, x + i] = 1; x += n + 6 }
    }
    for (y = 0; y < h; y++) {
        row = ""
        band = int((y - 20) / 13); inside = (y >= 20 && (y - 20) % 13 < 8 && band < 20)
        for (x = 0; x < w; x++) row = row ((inside && word[band, x]) ? "1" : "0")
        print row
    }
}' > "$work/letter.pbm"

# A grey ramp: 256 levels, an 8-bit page with a grey palette.
awk 'BEGIN {
    w = 256; h = 48
    print "P2"; print w, h; print 255
    for (y = 0; y < h; y++) { line = ""; for (x = 0; x < w; x++) line = line x " "; print line }
}' > "$work/ramp.pgm"

for name in gradient.ppm rings.ppm letter.pbm ramp.pgm; do
    "$tool" convert --dpi 150 "$work/$name" "$out/${name%.*}.png"
done
"$tool" convert "$out/letter.png" "$out/gradient.png" "$out/rings.png" "$out/ramp.png" "$out/sample.dcx"
