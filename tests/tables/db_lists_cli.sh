#!/bin/bash
# tarvix-db export, find, insert and delete end to end on a fresh directory: the lists' own
# rules as the windows apply them, the exit codes (0 done, 1 refused with the message, 2
# usage) and the exported bytes.
#   db_lists_cli.sh TARVIX-DB WORKDIR
set -u
tool=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$tool" --dir "$work" "$@"; }

run init > /dev/null 2>&1 || fail "init"
for car in ВАЗ-2107 ГАЗ-3110 УАЗ-469; do
    out=$(run insert Авто "Наименование=$car") || fail "insert $car"
    grep -q "^Наименование	$car\$" <<< "$out" || fail "insert $car printed: $out"
done

# TSV in CP1251, to standard output and through --out: the same bytes.
expected="$work/expected.txt"
printf 'Наименование\n\nВАЗ-2107\nГАЗ-3110\nУАЗ-469' | iconv -f UTF-8 -t CP1251 > "$expected"
run export Авто --encoding cp1251 > "$work/stdout.txt" || fail "export to stdout"
cmp -s "$expected" "$work/stdout.txt" || fail "cp1251 export: $(od -c "$work/stdout.txt" | head -3)"
run export Авто --encoding cp1251 --out "$work/out.txt" || fail "export --out"
cmp -s "$expected" "$work/out.txt" || fail "--out differs from standard output"
[ ! -e "$work/out.txt.tmp" ] || fail "temporary left behind"
# UTF-8 by default; CSV and JSON.
[ "$(run export Авто | tail -n 1)" = "УАЗ-469" ] || fail "utf8 export"
[ "$(run export Авто --format csv | sed -n 3p | tr -d "\r")" = "ВАЗ-2107" ] || fail "csv: $(run export Авто --format csv)"
run export Авто --format json | grep -q '"Наименование": *"ГАЗ-3110"' || fail "json: $(run export Авто --format json)"
# A folder that is not there: refused with the window's message, nothing written.
err=$(run export Авто --out "$work/missing/a.txt" 2>&1 >/dev/null); rc=$?
[ $rc -eq 1 ] || fail "export into a missing folder: rc $rc"
[ "$err" = "Не могу создать $work/missing/a.txt" ] || fail "export into a missing folder said: $err"
run export > /dev/null 2>&1; [ $? -eq 2 ] || fail "export without a list is a usage error"
run export Авто --format xml > /dev/null 2>&1; [ $? -eq 2 ] || fail "an unknown format is a usage error"
run export Нетакого > /dev/null 2>&1; [ $? -eq 1 ] || fail "an unknown list is refused"

# Find: the first name at or after the text; a miss says so and exits 1.
[ "$(run find Авто ГАЗ)" = "2	2" ] || fail "find ГАЗ: $(run find Авто ГАЗ 2>&1)"
[ "$(run find Авто Г)" = "2	2" ] || fail "find Г"
[ "$(run find Авто АЗ --inside)" = "1	1" ] || fail "find АЗ inside"
[ "$(run find Авто АЗ --inside --after 1)" = "2	2" ] || fail "find АЗ inside after row 1"
err=$(run find Авто zz --inside 2>&1 >/dev/null); rc=$?
[ $rc -eq 1 ] && [ "$err" = "Нет строки	zz" ] || fail "find zz: rc $rc, $err"

# Insert: the editor's checks.
err=$(run insert Записи Дата=31-02-2003 2>&1 >/dev/null); rc=$?
[ $rc -eq 1 ] && [ "$err" = "31 февраля?" ] || fail "31-02-2003: rc $rc, $err"
run insert Авто Нетакого=1 > /dev/null 2>&1; [ $? -eq 1 ] || fail "an unknown field is refused"
run insert Авто > /dev/null 2>&1; [ $? -eq 2 ] || fail "insert without a field is a usage error"

# Delete: row 0 is the blank record and stays; a real row goes when the question is answered.
run --yes delete Авто 0 > /dev/null 2>&1; [ $? -eq 1 ] || fail "row 0 deleted"
run delete Авто 2 > /dev/null 2>&1; [ $? -eq 1 ] || fail "delete without --yes deleted"
[ "$(run --yes delete Авто 2)" = "deleted	1" ] || fail "delete row 2"
[ "$(run export Авто | tr '\n' ' ')" = "Наименование  ВАЗ-2107 УАЗ-469" ] || fail "after delete: $(run export Авто)"
run --yes delete Авто 9 > /dev/null 2>&1; [ $? -eq 1 ] || fail "a row beyond the list"
echo "tarvix-db lists: all passed"
