#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The headless recorder as a real process, with no display at all: it records
# what the input file says, logs to stderr, stops cleanly on SIGTERM with every
# logged record in the file, answers with exit codes a supervisor can act on,
# and never maps a GUI module.
set -u
travik=$1
make_log=$2
dir=$(mktemp -d)
mounted=""
cleanup() {
    [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
    [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$dir/err" ] && sed 's/^/  stderr: /' "$dir/err"; exit 1; }
headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$travik" --headless "$@"; }
count() { sqlite3 "$1" "SELECT (SELECT count(*) FROM tab_Digital) || ' ' || (SELECT count(*) FROM tab_Analog)"; }

"$make_log" "$dir/log" || fail "no log database made"
echo "5 200 17" > "$dir/in.txt"
# Started directly, not through a function, so that $! is the recorder itself.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$travik" --headless \
    --sim-inputs "$dir/in.txt" --db "$dir/log" 2>"$dir/err" &
pid=$!

# Wait (bounded) until some records are in; this waits for progress, it times nothing.
for _ in $(seq 1 200); do
    read -r d a <<<"$(count "$dir/log" 2>/dev/null || echo "0 0")"
    [ "${d:-0}" -ge 3 ] && [ "${a:-0}" -ge 6 ] && break
    kill -0 "$pid" 2>/dev/null || fail "the recorder ended early"
    sleep 0.1
done
[ "${d:-0}" -ge 3 ] || fail "no digital records after 20 s"

# No GUI module in the process.
grep -qE 'libQt6(Gui|Widgets)' "/proc/$pid/maps" && fail "the headless process maps a Qt GUI module"
grep -q 'libQt6Core' "/proc/$pid/maps" || fail "the maps check sees no Qt at all"

kill -TERM "$pid"
wait "$pid"
rc=$?
pid=""
[ $rc -eq 0 ] || fail "SIGTERM must end with exit code 0, not $rc"
grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}([+-][0-9]{2}:[0-9]{2}|Z) INFO Start: Datei ' "$dir/err" ||
    fail "no start line"
end=$(grep -E ' INFO Ende: [0-9]+ digitale und [0-9]+ analoge Einträge geschrieben' "$dir/err") ||
    fail "no end line"
logged_d=$(sed -E 's/.*Ende: ([0-9]+) digitale und ([0-9]+) analoge.*/\1/' <<<"$end")
logged_a=$(sed -E 's/.*Ende: ([0-9]+) digitale und ([0-9]+) analoge.*/\2/' <<<"$end")
read -r d a <<<"$(count "$dir/log")"
[ "$d" -eq "$logged_d" ] && [ "$a" -eq "$logged_a" ] ||
    fail "logged $logged_d/$logged_a records, the file holds $d/$a"
[ "$(sqlite3 "$dir/log" 'PRAGMA integrity_check')" = ok ] || fail "the file is not whole"
[ "$(sqlite3 "$dir/log" "SELECT DISTINCT Ereignis || '|' || Wert FROM tab_Analog ORDER BY 1")" = \
  "$(printf 'Analog1|200\nAnalog2|17')" ] || fail "analog records are not what the input file says"
[ "$(sqlite3 "$dir/log" "SELECT DISTINCT Ereignis FROM tab_Digital")" = Digital1 ] ||
    fail "digital records are not what the input file says"

# Exit codes: 1 when the database cannot be used at start, with the reason; 2 for usage.
expect() {
    local want=$1 reason=$2
    shift 2
    headless "$@" 2>"$dir/err" >/dev/null
    local got=$?
    [ $got -eq "$want" ] || fail "$* must end with $want, not $got"
    grep -qF -- "$reason" "$dir/err" || fail "$*: stderr lacks \"$reason\""
}
expect 1 "nicht gefunden" --demo --db "$dir/missing"
echo "keine Datenbank" > "$dir/text"
expect 1 "keine Datenbank" --demo --db "$dir/text"
expect 2 "Unbekannte Option" --demo --db "$dir/log" --bogus
expect 2 "--period braucht" --demo --db "$dir/log" --period 31
expect 2 "genau eine Datenbank" --demo
expect 1 "Datenbankname" --demo --record ../log

# A read-only folder: as root only a read-only mount makes it so.
mkdir "$dir/ro" && "$make_log" "$dir/ro/log"
if mount --bind "$dir/ro" "$dir/ro" 2>/dev/null && mount -o remount,bind,ro "$dir/ro" 2>/dev/null; then
    mounted="$dir/ro"
    expect 1 "ro/log" --demo --db "$dir/ro/log"
    umount "$dir/ro" && mounted=""
else
    echo "SKIP: read-only case (no bind mount possible here)"
    [ -n "$mounted" ] && umount "$dir/ro" && mounted=""
fi
echo "headless process: ok ($d digital, $a analog records)"
