#!/usr/bin/env bash
# tarvix-db records end to end on the demonstration workshop: the rows with the file each
# visit has, filters and refusals, a visit's recording, and the list's delete (row first,
# then the decimal file; the blank row and a hexadecimal file are never touched).
set -uo pipefail
tool="$1"
work="$2"
diag="$3"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
run() {
    local want=$1
    shift
    out=$("$tool" "$@" 2>"$work/err") && rc=0 || rc=$?
    err=$(cat "$work/err")
    [ "$rc" -eq "$want" ] || fail "tarvix-db $*: exit $rc (want $want)"$'\n'"$out"$'\n'"$err"
}

D="$work/d"
mkdir -p "$D/Records"
run 0 --dir "$D" --yes init
run 0 --dir "$D" demo
# Visit 5 is of ECU type 0 (FREQ is 41, TWAT 26 there); visit 2 has only a hex-named file,
# visit 3 a file whose counts wrap in 32 bits, and the blank row a file of its own.
python3 - "$D/Records" <<'PY' || fail "writing the record files"
import struct, sys
d = sys.argv[1]
def rcd(pairs, stamps, values):
    b = b"RCD1" + struct.pack("<i", len(pairs))
    for c, m in pairs: b += struct.pack("<iB", c, m)
    b += struct.pack("<i", len(stamps))
    for s in stamps: b += struct.pack("<I", s)
    for v in values: b += struct.pack("<d", v)
    return b
open(d + "/5.RCD", "wb").write(rcd([(41, 0), (26, 0)], [1000000, 1500000, 2160000], [800, 88, 810, 88.5, 820, 89]))
open(d + "/0002.RCD", "wb").write(rcd([(41, 0)], [5, 6], [1, 2]))
open(d + "/3.RCD", "wb").write(b"RCD1" + struct.pack("<iiBi", 1, 41, 0, 0x40000003) + b"\0" * 36)
open(d + "/0.RCD", "wb").write(b"RCD1")
PY

run 0 --dir "$D" records --title
[[ "$(head -1 <<<"$out")" == "Записи по "??-??-???? ]] || fail "title: $(head -1 <<<"$out")"
[ "$(sed -n 2p <<<"$out")" = $'#\tdate\tclient\tecu\tecu_name\tmileage\tfault\tdone\tresult\tnote\tfile' ] ||
    fail "header: $(sed -n 2p <<<"$out")"
files=$(tail -n +3 <<<"$out" | cut -f1,11 | tr '\t\n' ': ')
[ "$files" = "1:none 2:hex 3:dec 4:none 5:dec 6:none 7:none " ] || fail "rows and files: $files"
run 0 --dir "$D" records --format json
python3 -c 'import json,sys; r=json.load(sys.stdin); assert r[4]["rec"]==5 and r[4]["file"]=="dec" and r[4]["ecu"]==0, r[4]' <<<"$out" ||
    fail "json: $out"
run 0 --dir "$D" records --min 100000 --max 200000 --forgotten --title --format csv
[ "$(head -1 <<<"$out")" = "Записи по $(date +%d-%m-%Y). С забытыми клиентами. Пробег с 100000 по 200000км" ] ||
    fail "mileage title: $(head -1 <<<"$out")"
[ "$(tail -n +3 <<<"$out" | cut -d, -f1 | tr -d "\r" | tr "\n" " ")" = "4 5 " ] || fail "mileage rows: $out"
run 2 --dir "$D" records --no-unmarked
[ "$err" = "Нечего показывать!" ] || fail "both marks off: $err"
run 2 --dir "$D" records --from 31-02-2003
run 2 --dir "$D" records --ecu 12

run 0 --dir "$D" records --visit 5
[ "$out" = $'path\tRecords/5.RCD\nn\t2\nm\t3\nspan_ms\t1160\n41/0\tFREQ\t'"$(sed -n 5p <<<"$out" | cut -f3)"$'\tоб/мин\n26/0\tTWAT\t'"$(sed -n 6p <<<"$out" | cut -f3-)" ] ||
    fail "visit 5: $out"
run 0 --dir "$D" records --visit 2
[ "$(head -1 <<<"$out")" = $'path\tRecords/0002.RCD' ] || fail "visit 2: $out"
run 1 --dir "$D" records --visit 3
[ "$err" = $'Неверный формат файла записи\nRecords/3.RCD' ] || fail "visit 3: $err"
run 1 --dir "$D" records --visit 4

# The blank row is refused and its file stays; No keeps the visit; Yes takes row then file.
run 1 --dir "$D" records --delete 0 --yes
[ -f "$D/Records/0.RCD" ] || fail "0.RCD deleted"
run 1 --dir "$D" records --delete 5
[ -f "$D/Records/5.RCD" ] || fail "5.RCD deleted after No"
run 0 --dir "$D" records --delete 5 --yes
[ "$out" = $'deleted\t5' ] || fail "delete 5: $out"
[ ! -e "$D/Records/5.RCD" ] || fail "5.RCD kept"
run 0 --dir "$D" --yes records --delete 2 3
[ "$out" = $'deleted\t2\ndeleted\t3' ] || fail "delete 2 3: $out"
[ -f "$D/Records/0002.RCD" ] || fail "the hex file was deleted"
[ ! -e "$D/Records/3.RCD" ] || fail "3.RCD kept"
run 1 --dir "$D" records --delete 5 --yes
run 0 --dir "$D" records
[ "$(tail -n +2 <<<"$out" | cut -f1 | tr '\n' ' ')" = "1 4 6 7 " ] || fail "rows after deleting: $out"
run 0 --dir "$D" verify

# A visit recorded as F7 records it, listed with its decimal file; a compaction moves it into
# the hole of a deleted visit and its file goes along; then the list's delete takes both.
E="$work/e"
mkdir -p "$E"
run 0 --dir "$E" --yes init
run 0 --dir "$E" demo
out=$("$diag" --dir "$E" --port SIM --ecu 0 record FREQ TWAT --frames 30 --client '#5' 2>"$work/err") ||
    fail "record --client: $(cat "$work/err")"
v=${out%%$'\t'*}
[ "$out" = "$v"$'\t'"Records/$v.RCD" ] || fail "record --client printed: $out"
run 0 --dir "$E" records --format csv
grep -q "^$v,.*,dec"$'\r'"\$" <<<"$out" || fail "visit $v not listed with dec: $out"
run 0 --dir "$E" --yes records --delete 3
run 0 --dir "$E" compact
grep -q '^records renamed 1$' <<<"$out" || fail "compact: $out"
[ ! -e "$E/Records/$v.RCD" ] && [ -f "$E/Records/3.RCD" ] || fail "the recording did not move to 3: $(ls "$E/Records")"
run 0 --dir "$E" records --visit 3
[ "$(sed -n 2,3p <<<"$out" | tr '\t\n' ': ')" = "n:2 m:30 " ] || fail "visit 3 after compact: $out"
printf 'RCD1' >"$E/Records/0.RCD"
run 1 --dir "$E" --yes records --delete 0
grep -q 'Пустая запись' <<<"$err" || fail "delete 0: $err"
[ -f "$E/Records/0.RCD" ] || fail "Records/0.RCD deleted"
run 0 --dir "$E" records --delete 3 --yes
[ ! -e "$E/Records/3.RCD" ] || fail "3.RCD kept"
run 0 --dir "$E" records
grep -q $'^3\t' <<<"$out" && fail "row 3 kept: $out"
run 0 --dir "$E" verify
echo "records tool: all checks passed"
