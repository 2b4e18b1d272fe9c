#!/usr/bin/env bash
# End to end over a pseudo-terminal: tarvix-ecusim plays the handheld tester holding a
# recording, tarvix-diag imports it through the real serial port code into a record file,
# and tarvix-db export-record reads the file back.
#   import_pty.sh ECUSIM DIAG DB
set -u
ecusim=$1 diag=$2 db=$3
# The exported numbers have a decimal point whatever the locale (the sanitizer run is
# Russian, where awk would take "823.5" for a text).
awk() { LC_ALL=C command awk "$@"; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvix-import.XXXXXX")
mkdir -p "$work/dir"
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

start_sim() {  # TYPE OPTIONS...
    local type=$1
    shift
    rm -f "$work/tty"
    "$ecusim" --ecu "$type" --handheld --link "$work/tty" "$@" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do
        [ -e "$work/tty" ] && return 0
        sleep 0.05
    done
    echo "tarvix-ecusim made no pty link"; cat "$work/sim.log"; exit 1
}
stop_sim() { kill -TERM "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; sim_pid=; }
fail() { echo "$*"; echo "--- diag:"; cat "$work/out" "$work/err" 2>/dev/null; echo "--- sim:"; cat "$work/sim.log"; exit 1; }

# import TYPE FRAMES-EXPECTED STEP-PATTERN SIM-OPTIONS...: the import from a user at type 0
# and the export of its file; every frame there, the first at 0 ms, the stamps' differences
# the steps (10 ms units) in their repeating pattern.
import() {
    local type=$1 rows=$2 steps=$3
    shift 3
    start_sim "$type" "$@"
    "$diag" --dir "$work/dir" --port "$work/tty" --ecu 0 import --out "$work/r.RCD" >"$work/out" 2>"$work/err" \
        || fail "type $type $*: import failed"
    stop_sim
    head -n1 "$work/err" | grep -q "^Запись с ЭБУ .*-1 (PLK2 v2\.[12])$" || fail "type $type: no title first"
    sed -n 2p "$work/err" | grep -qx "ecu	$type" || fail "type $type: no ecu line"
    "$db" export-record "$work/r.RCD" --ecu "$type" --csv >"$work/csv" 2>"$work/err" || fail "type $type: export failed"
    [ "$(($(wc -l <"$work/csv") - 1))" -eq "$rows" ] || fail "type $type $*: not $rows frames: $(wc -l <"$work/csv")"
    awk -F, -v steps="$steps" '
        BEGIN { n = split(steps, s, ",") }
        NR == 2 { if ($1 != 0) bad = "first frame at " $1 " ms"; prev = $1; next }
        NR > 2 {
            want = s[(NR - 3) % n + 1] * 10
            if ($1 - prev != want) bad = "row " NR ": step " ($1 - prev) " not " want
            prev = $1
        }
        NR > 1 && $2 == "" { bad = "row " NR ": no value" }
        END { if (bad != "") { print bad; exit 1 } }' "$work/csv" >"$work/why" || fail "type $type: $(cat "$work/why")"
}

# Done when: type 5's 300 frames, the title, m = 300, the first row at 0 ms with values.
start_sim 5
"$diag" --dir "$work/dir" --port "$work/tty" --ecu 0 import --out "$work/r.RCD" >"$work/out" 2>"$work/err" \
    || fail "type 5 import failed"
stop_sim
head -c 60 "$work/err" | grep -q "^Запись с ЭБУ GM ISFI-2S - ВАЗ-" || fail "type 5: the title does not come first"
# m: the frame count after the magic and the five-byte parameter entries.
n=$(od -An -tu4 -j4 -N4 "$work/r.RCD" | tr -d ' ')
m=$(od -An -tu4 -j$((8 + 5 * n)) -N4 "$work/r.RCD" | tr -d ' ')
[ "$m" = 300 ] || fail "type 5: m = $m"
"$db" export-record "$work/r.RCD" --ecu 5 --csv >"$work/csv" || fail "type 5 export failed"
[ "$(($(wc -l <"$work/csv") - 1))" -eq 300 ] || fail "type 5: not 300 rows"
sed -n 2p "$work/csv" | grep -Eq '^0,[0-9.]+,' || fail "type 5: first row $(sed -n 2p "$work/csv")"
# Idling somewhere in the recording: 600..1400 rpm in the first column.
awk -F, 'NR > 1 && $2 >= 600 && $2 <= 1400 { ok = 1 } END { exit !ok }' "$work/csv" || fail "type 5: never idles"

# First 10, last 1510: the notice and 1200 rows; an unknown firmware: exit 1 and its text.
import 5 1200 10 --handheld-first 10 --handheld-frames 1501
start_sim 5 --handheld-first 10 --handheld-frames 1501
"$diag" --dir "$work/dir" --port "$work/tty" --ecu 0 import --csv >"$work/out" 2>"$work/err" || fail "notice run failed"
stop_sim
grep -q "^Из 1500 кадров будут показаны только 1200$" "$work/err" || fail "no notice"
[ "$(($(wc -l <"$work/out") - 1))" -eq 1200 ] || fail "notice run: not 1200 rows"

start_sim 5 --handheld-version 0202
"$diag" --dir "$work/dir" --port "$work/tty" --ecu 0 import --out "$work/v.RCD" >"$work/out" 2>"$work/err"
rc=$?
stop_sim
[ $rc -eq 1 ] || fail "version 2.2 on type 5: exit $rc"
grep -Pzq "Неизвестная версия PLK2\nv2\.2" "$work/err" || fail "version 2.2 on type 5: no text"
[ ! -e "$work/v.RCD" ] || fail "version 2.2 on type 5: a file was written"

start_sim 5 --handheld-frames 1
"$diag" --dir "$work/dir" --port "$work/tty" --ecu 0 import --out "$work/v.RCD" >"$work/out" 2>"$work/err"
rc=$?
stop_sim
[ $rc -eq 1 ] || fail "one frame: exit $rc"
grep -q "^Нет данных в тестере PLK2$" "$work/err" || fail "one frame: no text"

# A position the tester's list of nine does not have is a usage error; nothing is saved.
start_sim 5 --handheld-numbers 8,2,6,22,24,28,9,10,11
"$diag" --dir "$work/dir" --port "$work/tty" --ecu 0 import --select 1,99 --out "$work/s.RCD" >"$work/out" 2>"$work/err"
rc=$?
stop_sim
[ $rc -eq 2 ] || fail "--select 99: exit $rc"
grep -q "^tarvix-diag: --select 99: the tester's list has [0-9]* parameters$" "$work/err" || fail "--select 99: no text"
[ ! -e "$work/s.RCD" ] || fail "--select 99: a file was written"

# Saved as a visit of a client of the recording's type (the demonstration workshop's
# client 4 has type 5); a client of another type is refused.
mkdir -p "$work/shop"
"$db" --dir "$work/shop" demo >/dev/null || fail "demo base"
start_sim 5
"$diag" --dir "$work/shop" --port "$work/tty" --ecu 0 import --client '#4' --note "из тестера" >"$work/out" 2>"$work/err" \
    || fail "import --client #4 failed"
stop_sim
visit=$(cut -f1 "$work/out")
[ -n "$visit" ] && [ -f "$work/shop/Records/$visit.RCD" ] || fail "import --client: no Records/$visit.RCD"
"$db" --dir "$work/shop" export-record "#$visit" --csv >"$work/csv" 2>"$work/err" || fail "export of visit $visit"
[ "$(($(wc -l <"$work/csv") - 1))" -eq 300 ] || fail "visit $visit: not 300 frames"
"$db" --dir "$work/shop" records --format tsv >"$work/rows" || fail "records"
grep -q "^$visit	" "$work/rows" || fail "visit $visit not in the records list"
start_sim 5
"$diag" --dir "$work/shop" --port "$work/tty" --ecu 0 import --client '#1' >"$work/out" 2>"$work/err"
rc=$?
stop_sim
[ $rc -eq 1 ] || fail "import --client of another type: exit $rc"
grep -q "У выбранного клиента другой ЭБУ!" "$work/err" || fail "import --client of another type: no text"

import 8 255 5,5,10 --handheld-frames 255 --handheld-steps 5,5,10
import 8 256 5,5,10 --handheld-frames 256 --handheld-steps 5,5,10
import 9 1200 10 --handheld-frames 1200
import 2 2 10 --handheld-frames 2
import 10 1200 10 --handheld-frames 1500
# Codes named directly, a 16- and a 256-byte row; frames 13 and 64 carry escaped numbers.
import 0 300 10 --handheld-numbers 116,73,41
awk -F, 'NR == 14 && $1 != 1200 { exit 1 } NR == 65 && $1 != 6300 { exit 1 }' "$work/csv" || fail "frames 13 and 64"
echo "ok"
