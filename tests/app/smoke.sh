#!/usr/bin/env bash
# Starts the built program the way a user would, offscreen, and checks that it
# stays up on the simulated board and makes its data folder.
set -u
program=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/travik"
fail() { echo "FAIL: $*"; exit 1; }

"$dir/travik" --help | grep -q -- '--sim-inputs' || fail "--help does not list the options"
"$dir/travik" --version | grep -qE '^travik [0-9]' || fail "--version"
"$dir/travik" --no-such-option >/dev/null 2>&1
[ $? -eq 2 ] || fail "an unknown option must end with exit code 2"

timeout -s TERM 4 "$dir/travik" --demo >"$dir/out.log" 2>&1
rc=$?
[ $rc -eq 124 ] || { cat "$dir/out.log"; fail "the program ended by itself (exit $rc) instead of running"; }
[ -d "$dir/Datenbanken" ] || fail "no data folder Datenbanken next to the program"

echo "1 0 0" >"$dir/inputs"
timeout -s TERM 3 "$dir/travik" --sim-inputs "$dir/inputs" >"$dir/out.log" 2>&1
[ $? -eq 124 ] || { cat "$dir/out.log"; fail "--sim-inputs run ended by itself"; }
echo "smoke: 1 passed, 0 failed"
