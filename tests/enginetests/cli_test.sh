#!/usr/bin/env bash
# tarvix-diag test N at the in-process simulated car with its mechanic.
#   cli_test.sh DIAG DB   (DB: tarvix-db, to give the base a client with a car)
set -u
diag=$1
db=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvix-tests.XXXXXX")
mkdir -p "$work/dir"  # the program directory is the user's to make
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- out:"; cat "$work/out"; echo "--- err:"; cat "$work/err"; exit 1; }
run() { "$diag" --dir "$work/dir" --port SIM "$@" >"$work/out" 2>"$work/err"; }

run --ecu 0 --sim-operator test 1 --json || fail "cranking on type 0"
grep -q '"end": "finished"' "$work/out" || fail "cranking did not finish"
grep -q '"title": "Прокрутка двигателя стартером"' "$work/out" || fail "cranking title"
grep -q '"label": "Минимальное напряжение бортсети", "value": "[0-9]*\.[0-9] В"' "$work/out" || fail "voltage row"
grep -q '"settings": \[0, 0, 0, 0, 0, 0, 4\]' "$work/out" || fail "cranking settings"
grep -qx 'Выжмите до упора педаль акселератора, а затем включите стартер.' "$work/err" || fail "prompt"

run --ecu 0 --sim stall --sim-operator test 2 || fail "start on type 0"
[ "$(head -n1 "$work/out")" = "Запуск двигателя" ] || fail "start title"
grep -Eq $'^Время пуска двигателя\t(0\\.9|1\\.0|1\\.1) сек$' "$work/out" || fail "start time about 1 s"

run --ecu 0 --sim "stall;wontstart on" --sim-operator test start
[ $? -eq 1 ] || fail "won't start: exit 1 expected"
grep -qx "Двигатель не запустился" "$work/err" || fail "no-start text"
[ ! -s "$work/out" ] || fail "won't start printed a sheet"

run --ecu 5 --sim stall --sim-operator test 1 --time 2 --json || fail "cranking on type 5"
grep -q '"end": "finished"' "$work/out" || fail "type 5 cranking"

run --ecu 0 test 6
[ $? -eq 1 ] || fail "warm engine: exit 1 expected"
grep -q "Тест отменяется." "$work/err" || fail "warm-up refusal"

run --ecu 0 test 1 --time 40
[ $? -eq 2 ] || fail "40 s: usage exit expected"
grep -q "Введите целое число от 0 до 30." "$work/err" || fail "range text"
run --ecu 0 test 3 --rpm-min 4000 --rpm-max 3000
[ $? -eq 2 ] || fail "crossed bounds: usage exit expected"
grep -q "Мин. должно быть меньше Макс." "$work/err" || fail "crossed bounds text"

run --ecu 0 --sim-operator test acceleration --rpm-min 1500 --rpm-max 3000 --save || fail "acceleration"
grep -q "RVAR 00 00 00 00 00 70 A7 40 00 00 00 00 00 70 97 40" "$work/dir/tarvix.cfg" || fail "--save stored no settings"
run --ecu 2 --sim-operator test 3
[ $? -eq 1 ] || fail "type 2 has no acceleration test"
# --client: the client becomes the station's current client and names the sheet's client.
"$db" --dir "$work/dir" init >/dev/null || fail "base"
"$db" --dir "$work/dir" insert Авто "Наименование=ВАЗ-2110" >/dev/null || fail "car model"
"$db" --dir "$work/dir" clients add --name "Иванов И.И." --model "ВАЗ-2110" --plate "А123ВС" >/dev/null || fail "client"
run --ecu 0 --sim-operator test acceleration --client "#1" --json || fail "acceleration with a client"
grep -q '"client": "Иванов И.И., ВАЗ-2110 А123ВС"' "$work/out" || fail "client line"
run --ecu 0 --sim-operator test acceleration --json || fail "acceleration without a client"
grep -q '"client": ""' "$work/out" || fail "no client chosen"
# The TSV names them too, on the row after the title, as the page does.
run --ecu 0 --sim-operator test acceleration --client "#1" || fail "TSV with a client"
[ "$(sed -n 2p "$work/out")" = $'Клиент\tИванов И.И., ВАЗ-2110 А123ВС' ] || fail "TSV client row"
grep -Eq $'^Время разгона\t[0-9.]+ сек$' "$work/out" || fail "TSV pairs after the client"
run --ecu 0 --sim-operator test acceleration || fail "TSV without a client"
grep -q "Клиент" "$work/out" && fail "TSV client row without --client"
run --ecu 0 test acceleration --client "#9"
[ $? -eq 1 ] || fail "unknown client: exit 1 expected"
grep -q "no client #9" "$work/err" || fail "unknown client text"
echo ok
