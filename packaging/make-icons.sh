#!/bin/sh
# Draws the program icon at every installed size (ImageMagick's convert).
# Run from anywhere; writes icons/travik-SIZE.png and the window's own copy.
set -e
here=$(cd "$(dirname "$0")" && pwd)

# Drawn on a 128 x 128 grid and scaled: a green board, a logged curve, five
# input lamps.
draw() {
    size=$1
    out=$2
    scale=$(awk "BEGIN { print $size / 128 }")
    convert -size "${size}x${size}" xc:none \
        -draw "scale $scale,$scale
               fill '#1d6b3a' stroke '#0e3b1f' stroke-width 6
               roundrectangle 6,14 122,114 14,14
               fill none stroke '#ffffff' stroke-width 10 stroke-linejoin round
               polyline 20,80 44,52 64,66 86,30 108,44
               fill '#ff3b30' stroke none
               circle 28,98 28,91 circle 46,98 46,91 circle 64,98 64,91
               circle 82,98 82,91 circle 100,98 100,91" \
        -depth 8 -strip -define png:exclude-chunks=date,time "$out"
}

for size in 16 32 48 64 128; do
    draw "$size" "$here/icons/travik-$size.png"
done
cp "$here/icons/travik-16.png" "$here/../src/forms/travik.png"
