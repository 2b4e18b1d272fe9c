#!/usr/bin/env bash
# tarvix-diag record and tarvix-db export-record end to end on the simulated ECU: the exact
# file of 30 frames, its table, a visit saved as F7 saves it (a stale file under the new
# number set aside), refusals, and a file whose counts wrap in 32 bits.
set -uo pipefail
diag="$1"
db="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
run() {
    local want=$1
    shift
    local tool=$1
    shift
    out=$("$tool" "$@" 2>"$work/err") && rc=0 || rc=$?
    err=$(cat "$work/err")
    [ "$rc" -eq "$want" ] || fail "$(basename "$tool") $*: exit $rc (want $want)"$'\n'"$out"$'\n'"$err"
}

D="$work/d"
mkdir -p "$D"
run 0 "$diag" --dir "$D" --port SIM --ecu 0 record FREQ TWAT --frames 30 --out "$work/r.RCD"
python3 - "$work/r.RCD" <<'PY' || fail "the record file"
import struct, sys
b = open(sys.argv[1], "rb").read()
assert len(b) == 622, len(b)
assert b[:4] == b"RCD1"
n, = struct.unpack_from("<i", b, 4)
assert n == 2, n
assert struct.unpack_from("<iBiB", b, 8) == (41, 0, 26, 0), struct.unpack_from("<iBiB", b, 8)
m, = struct.unpack_from("<i", b, 18)
assert m == 30, m
stamps = struct.unpack_from("<30I", b, 22)
assert all(a < c for a, c in zip(stamps, stamps[1:])), stamps
PY

run 0 "$db" --dir "$D" export-record "$work/r.RCD" --ecu 0 --csv
[ "$(head -1 <<<"$out")" = "ms,FREQ [об/мин],TWAT [°С]" ] || fail "csv header: $(head -1 <<<"$out")"
[ "$(tail -n +2 <<<"$out" | wc -l)" -eq 30 ] || fail "csv rows: $out"
tail -n +2 <<<"$out" | awk -F, 'NR == 1 && $1 != 0 { exit 1 } $2 < 800 || $2 > 840 || $3 < 88 || $3 > 89 { exit 1 }' ||
    fail "csv values: $out"
run 0 "$db" --dir "$D" export-record "$work/r.RCD" --ecu 0 --json --encoding cp1251 --out "$work/r.json"
iconv -f cp1251 -t utf-8 "$work/r.json" | python3 -c '
import json, sys
r = json.load(sys.stdin)
assert len(r) == 30 and r[0]["ms"] == 0 and 800 <= r[29]["FREQ [об/мин]"] <= 840, r[:2]' || fail "json in cp1251"
# A type without these pairs names the columns by code and mask.
run 0 "$db" --dir "$D" export-record "$work/r.RCD" --ecu 5 --tsv
[[ "$(head -1 <<<"$out")" == ms$'\t'* ]] || fail "tsv header: $(head -1 <<<"$out")"

# n = 1, m = 0x40000003 "matches" 53 bytes in 32 bits; a FIFO under a record's name.
python3 -c 'import struct,sys; open(sys.argv[1],"wb").write(b"RCD1"+struct.pack("<iiBi",1,41,0,0x40000003)+b"\0"*36)' "$work/wrap.RCD"
[ "$(stat -c %s "$work/wrap.RCD")" -eq 53 ] || fail "the wrapping file is not 53 bytes"
run 1 "$db" --dir "$D" export-record "$work/wrap.RCD" --ecu 0
[ "$err" = "Неверный формат файла записи"$'\n'"$work/wrap.RCD" ] || fail "wrap refusal: $err"
mkfifo "$work/fifo.RCD"
run 1 "$db" --dir "$D" export-record "$work/fifo.RCD" --ecu 0
run 2 "$db" --dir "$D" export-record "$work/r.RCD"
run 2 "$db" --dir "$D" export-record "$work/r.RCD" --ecu 12
run 2 "$diag" --dir "$D" --port SIM --ecu 0 record FREQ --frames 1201 --out "$work/x.RCD"
run 2 "$diag" --dir "$D" --port SIM --ecu 0 record FREQ --frames 30
run 2 "$diag" --dir "$D" --port SIM --ecu 0 record FREQ --frames 30 --out "$work/x.RCD" --client '#5'

# A visit as F7 saves it, on the demonstration base (client 5 has type 0; visits 1..7 exist).
run 0 "$db" --dir "$D" --yes init
run 0 "$db" --dir "$D" demo
mkdir -p "$D/Records"
# Files of deleted visits under the numbers the next row may get.
for n in 8 9 10; do printf 'stale' >"$D/Records/$n.RCD"; done
run 1 "$diag" --dir "$D" --port SIM --ecu 0 record FREQ TWAT --frames 30 --client '#1'
[ "$err" = "У выбранного клиента другой ЭБУ!" ] || fail "client of another type: $err"
run 0 "$diag" --dir "$D" --port SIM --ecu 0 record FREQ TWAT --frames 30 --client '#5' --date 24-12-2026 \
    --mileage 157000 --note "после замены" --fault "провалы" --done "замена ДПДЗ" --result "норма"
v=$(cut -f1 <<<"$out")
[ "$out" = "$v"$'\t'"Records/$v.RCD" ] && [ "$v" -ge 8 ] && [ "$v" -le 10 ] || fail "record --client: $out"
[ "$(cat "$D/Records/$v.RCD.orphan")" = stale ] || fail "the stale file was not set aside"
[ "$(stat -c %s "$D/Records/$v.RCD")" -eq 622 ] || fail "visit $v's file: $(stat -c %s "$D/Records/$v.RCD")"
run 0 "$db" --dir "$D" records
row=$(grep -P "^$v\t" <<<"$out")
[ "$row" = "$v"$'\t24-12-2026\tДмитриев О.В.\t0\t'"$(cut -f5 <<<"$row")"$'\t157000\tпровалы\tзамена ДПДЗ\tнорма\tпосле замены\tdec' ] ||
    fail "the visit row: $row"
run 0 "$db" --dir "$D" export-record "#$v" --csv
[ "$(head -1 <<<"$out")" = "ms,FREQ [об/мин],TWAT [°С]" ] || fail "export #$v: $(head -1 <<<"$out")"
[ "$(tail -n +2 <<<"$out" | wc -l)" -eq 30 ] || fail "export #$v rows"
run 1 "$db" --dir "$D" export-record '#7' --csv
echo OK
