#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the built program the way a user would, offscreen, and checks that it
# stays up on the simulated board and makes its data folder.
set -u
program=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/travik"
fail() { echo "FAIL: $*"; exit 1; }

# Runs the program without any display; sets rc, out and err.
nodisplay() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$dir/travik" "$@" \
        >"$dir/stdout" 2>"$dir/stderr"
    rc=$?
    out=$(cat "$dir/stdout")
    err=$(cat "$dir/stderr")
}

# Help and version answer on stdout alone, without a display.
nodisplay --help
[ $rc -eq 0 ] || fail "--help without a display: exit $rc: $err"
grep -q -- '--sim-inputs' <<<"$out" || fail "--help does not list the options"
[ -z "$err" ] || fail "--help wrote to stderr: $err"
nodisplay --version
[ $rc -eq 0 ] || fail "--version without a display: exit $rc: $err"
grep -qE '^travik [0-9]' <<<"$out" || fail "--version: $out"
[ -z "$err" ] || fail "--version wrote to stderr: $err"

# Usage errors: exit code 2, the reason on stderr, nothing on stdout.
usage_error() {
    local expected=$1
    shift
    nodisplay "$@"
    [ $rc -eq 2 ] || fail "$* must end with exit code 2, not $rc: $err"
    [ -z "$out" ] || fail "$* wrote to stdout: $out"
    grep -qF -- "$expected" <<<"$err" || fail "$*: stderr lacks \"$expected\": $err"
}
usage_error "Unbekannte Option: --no-such-option" --no-such-option
usage_error "--record fehlt" --record
usage_error "--record fehlt" --record ""
usage_error "--record fehlt" --record=
usage_error "--sim-inputs fehlt" --sim-inputs
usage_error "--sim-inputs fehlt" --sim-inputs ""
usage_error "--screenshot fehlt" --screenshot
usage_error "--screenshot fehlt" --demo --screenshot=
nodisplay --record
grep -q 'Unbekannte Option' <<<"$err" && fail "--record without a name: $err"

timeout -s TERM 4 "$dir/travik" --demo >"$dir/out.log" 2>&1
rc=$?
[ $rc -eq 124 ] || { cat "$dir/out.log"; fail "the program ended by itself (exit $rc) instead of running"; }
[ -d "$dir/Datenbanken" ] || fail "no data folder Datenbanken next to the program"

echo "1 0 0" >"$dir/inputs"
timeout -s TERM 3 "$dir/travik" --sim-inputs "$dir/inputs" >"$dir/out.log" 2>&1
[ $? -eq 124 ] || { cat "$dir/out.log"; fail "--sim-inputs run ended by itself"; }
echo "smoke: 1 passed, 0 failed"
