#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# travik-tool links Qt Core and Sql only: neither it nor anything it loads at
# start needs libQt6Gui or libQt6Widgets.
set -eu
tool=$1
needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
# readelf must have read the file: a Qt program always needs Qt Core.
echo "$needed" | grep -q '^libQt6Core\.so' || { echo "readelf found no libQt6Core in $tool"; exit 1; }
echo "$needed" | grep -q '^libQt6Sql\.so' || { echo "readelf found no libQt6Sql in $tool"; exit 1; }
if echo "$needed" | grep -E '^libQt6(Gui|Widgets)\.so'; then
    echo "$tool needs Qt GUI libraries directly"; exit 1
fi
all=$(ldd "$tool")
echo "$all" | grep -q 'libQt6Core\.so' || { echo "ldd listed no libQt6Core for $tool"; exit 1; }
if echo "$all" | grep -E 'libQt6(Gui|Widgets)\.so'; then
    echo "$tool loads Qt GUI libraries through its dependencies"; exit 1
fi
echo "needs: $(echo $needed)"
