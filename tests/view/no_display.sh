#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# travik-view answers --help, --version and a wrong command line before it
# makes a window: with no display to connect to it must not even try.
set -u
view=$1
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
out=$("$view" --help) || { echo "--help: exit $?"; exit 1; }
echo "$out" | grep -q '^Aufruf: travik-view' || { echo "--help said: $out"; exit 1; }
out=$("$view" --version) || { echo "--version: exit $?"; exit 1; }
echo "$out" | grep -q '^travik-view [0-9]' || { echo "--version said: $out"; exit 1; }
"$view" --zoom >/dev/null 2>err.txt
rc=$?
[ "$rc" -eq 2 ] || { echo "--zoom: exit $rc"; exit 1; }
grep -q 'Unbekannte Option' err.txt || { echo "--zoom said: $(cat err.txt)"; exit 1; }
rm -f err.txt
echo "answers without a display"
