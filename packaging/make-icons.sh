#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the program icon at every installed size from icons/travik.svg
# (rsvg-convert, Debian librsvg2-bin). Run from anywhere after changing the
# SVG; writes icons/travik-SIZE.png and the window's own copy. The icon test
# (tst_icons) fails while the PNGs and the SVG differ.
set -e
here=$(cd "$(dirname "$0")" && pwd)

for size in 16 32 48 64 128; do
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "$here/icons/travik-$size.png" "$here/icons/travik.svg"
done
cp "$here/icons/travik-16.png" "$here/../src/forms/travik.png"
