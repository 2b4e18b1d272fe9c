#!/usr/bin/env bash
# tarvix-db users / clients / demo end to end on fresh directories.
set -uo pipefail
tool="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
# run EXPECTED_RC ARGS...: stdout in $out, stderr in $err
run() {
    local want=$1
    shift
    out=$("$tool" "$@" 2>"$work/err") && rc=0 || rc=$?
    err=$(cat "$work/err")
    [ "$rc" -eq "$want" ] || fail "tarvix-db $*: exit $rc (want $want)"$'\n'"$out"$'\n'"$err"
}
runin() {
    local input=$1 want=$2
    shift 2
    out=$(printf '%s' "$input" | "$tool" "$@" 2>"$work/err") && rc=0 || rc=$?
    err=$(cat "$work/err")
    [ "$rc" -eq "$want" ] || fail "tarvix-db $* <<< '$input': exit $rc (want $want)"$'\n'"$out"$'\n'"$err"
}

D="$work/users"
mkdir -p "$D"
run 0 --dir "$D" init
runin $'секрет\n' 0 --dir "$D" users add админ --admin --password-stdin
[ "$out" = "1" ] || fail "users add printed '$out'"
run 0 --dir "$D" users list
[ "$out" = $'#\tИмя\tАдминистратор\tПароль\n1\tАДМИН\t1\tset' ] || fail "users list:"$'\n'"$out"
run 0 --dir "$D" dump Пользователи
grep -q '\$argon2id\$' <<<"$out" || fail "dump shows no hash: $out"
python3 - "$D" <<'PY' || fail "a base file holds the password"
import glob, sys
secret = "СЕКРЕТ".encode("cp1251")
bad = [f for f in glob.glob(sys.argv[1] + "/*") if secret in open(f, "rb").read()]
sys.exit(1 if bad else 0)
PY
runin $'секрет\n' 0 --dir "$D" users check АДМИН --password-stdin
[ "$out" = $'1\t1' ] || fail "users check printed '$out'"
runin $'СЕКРЕТ\n' 0 --dir "$D" users check админ --password-stdin
runin $'неверно\n' 1 --dir "$D" users check АДМИН --password-stdin
run 2 --dir "$D" users check АДМИН --password X
run 2 --dir "$D" users add КТО --password=X
# No terminal and no option: refused as a usage error.
runin '' 2 --dir "$D" users add БЕЗТЕРМИНАЛА
# Without a service password, SYS is a name like any other: no one-character password works.
for c in 0 1 7 9 A S Z a z '*' '#' ' '; do
    runin "$c"$'\n' 1 --dir "$D" users check SYS --password-stdin
done
runin $'служба\n' 0 --dir "$D" users service --password-stdin
grep -q '^SERVICE_PASSWORD \$argon2id\$' "$D/tarvix.cfg" || fail "service password not stored as a hash"
runin $'служба\n' 0 --dir "$D" users check SYS --password-stdin
[ "$out" = $'0\t1' ] || fail "SYS check printed '$out'"
runin $'служба\n' 0 --dir "$D" users check DIS --password-stdin
run 0 --dir "$D" users service --clear
runin $'служба\n' 1 --dir "$D" users check SYS --password-stdin
# The last administrator stays.
run 1 --dir "$D" users remove АДМИН
grep -q 'Должен остаться хотя бы один администратор' <<<"$err" || fail "last administrator: $err"
runin '' 1 --dir "$D" users passwd АДМИН --no-admin --no-password
# Two users of one name need #REC.
runin $'1\n' 0 --dir "$D" users add ИВАНОВ --password-stdin
runin $'2\n' 0 --dir "$D" users add иванов --password-stdin
runin $'2\n' 1 --dir "$D" users add ИВАНОВ --password-stdin
grep -q 'Такая запись уже есть' <<<"$err" || fail "duplicate: $err"
run 1 --dir "$D" users remove ИВАНОВ
grep -q '#2 #3' <<<"$err" || fail "ambiguous name: $err"
runin $'2\n' 0 --dir "$D" users check ИВАНОВ --password-stdin
[ "$out" = $'3\t0' ] || fail "check of the second ИВАНОВ printed '$out'"
run 0 --dir "$D" users remove '#3'
run 0 --dir "$D" users passwd ИВАНОВ --admin --no-password
run 0 --dir "$D" users list
grep -q $'^2\tИВАНОВ\t1\tnone$' <<<"$out" || fail "passwd: $out"
runin $'1234567890123456\n' 1 --dir "$D" users add ДЛИННЫЙ --password-stdin
grep -q 'Пароль не длиннее 15 символов' <<<"$err" || fail "16 characters: $err"
run 1 --dir "$D" users add ОЧЕНЬДЛИННОЕИМЯБОЛЬШЕ --no-password
run 0 --dir "$D" verify

# A base of the older program: "Пароль" S21 (made through exec), one user.
O="$work/old"
mkdir -p "$O"
run 0 --dir "$O" create
python3 - <<'PY' >"$work/old.hex"
import struct
def text(s): return s.encode("cp1251") + b"\0"
def packet(cmd, body): return struct.pack("<IH", 6 + len(body), cmd) + body
def field(name, t, size, uniq, ref=""):
    return text(name) + t.encode() + struct.pack("<IB", size, uniq) + text(ref)
fields = field("Имя", "S", 21, 1) + field("Пароль", "S", 21, 1) + field("Администратор", "T", 4, 0)
print(packet(2, text("Пользователи") + struct.pack("<BBBB", 0, 1, 1, 3) + fields).hex())
# An administrator with an old scramble of a password, in table 2 (the first after the system's).
print(packet(18, struct.pack("<IB", 2, 0) + text("МАСТЕР") + text("567") + struct.pack("<I", 1)).hex())
PY
run 0 --dir "$O" exec --hex <"$work/old.hex"
[ "$(sed -n 2p <<<"$out" | cut -c9-12)" = "0000" ] || fail "old base not made: $out"
run 1 --dir "$O" init
grep -q 'Старая версия базы' <<<"$err" || fail "no extension refusal: $err"
run 0 --dir "$O" --yes init
run 0 --dir "$O" users list
[ "$out" = $'#\tИмя\tАдминистратор\tПароль\n1\tМАСТЕР\t1\tunusable' ] || fail "old user after the extension:"$'\n'"$out"
runin $'567\n' 1 --dir "$O" users check МАСТЕР --password-stdin
run 0 --dir "$O" verify

# Clients on the demonstration base.
C="$work/clients"
mkdir -p "$C"  # the program directory is the user's to make
run 0 --dir "$C" demo
run 1 --dir "$C" demo
run 2 --dir "$C" clients --year 1899
[ "$err" = "Введите реальный год выпуска!" ] || fail "year 1899: $err"
run 2 --dir "$C" clients --no-unmarked
[ "$err" = "Нечего показывать!" ] || fail "no-unmarked: $err"
run 0 --dir "$C" clients --forgotten --title
[ "$(head -n1 <<<"$out")" = "Клиенты. С забытыми клиентами" ] || fail "title: $out"
[ "$(grep -c $'\t1$' <<<"$out")" = 1 ] || fail "one forgotten client expected: $out"
run 0 --dir "$C" clients
[ "$(grep -vc '^#' <<<"$out")" = 11 ] || fail "eleven unforgotten clients expected: $out"
run 0 --dir "$C" clients --model 'газель 3302' --ecu 3 --year 2000 --title
[ "$(head -n1 <<<"$out")" = "Клиенты. ГАЗель 3302. МКД 105 - ГАЗ. Выпуск 2000г." ] || fail "title: $out"
[ "$(grep -vc '^#\|^Клиенты' <<<"$out")" = 1 ] || fail "one client expected: $out"
run 2 --dir "$C" clients add --name '' --year 2000
[ "$err" = "Введите фамилию клиента" ] || fail "empty name: $err"
run 2 --dir "$C" clients add --name 'Новый Н.Н.' --year 2101
run 0 --dir "$C" clients add --name $'Новый\tН.Н.' --model '#1' --ecu 2 --plate 'Е001ЕЕ' --year 2010
rec="$out"
run 0 --dir "$C" clients
grep -q "^$rec"$'\tНовый Н.Н.\t2\t' <<<"$out" || fail "added client not listed as expected: $out"
# Deletion: the client's decimal files go, everything else stays.
mkdir -p "$C/Records"
for v in 1 2 3 4 5 6 7 8; do echo "RCD1" >"$C/Records/$v.RCD"; done
echo "RCD1" >"$C/Records/0001.RCD"   # the hexadecimal name of visit 1: kept
run 1 --dir "$C" clients delete '#1'   # no --yes: the question is answered No
[ -f "$C/Records/1.RCD" ] || fail "deleted without --yes"
run 0 --dir "$C" --yes clients delete '#1'
[ "$out" = $'deleted\t1\tvisits 2\tfiles 2' ] || fail "delete printed '$out'"
[ ! -f "$C/Records/1.RCD" ] && [ ! -f "$C/Records/2.RCD" ] || fail "the client's record files stayed"
for f in 3 4 5 6 7 8 0001; do [ -f "$C/Records/$f.RCD" ] || fail "$f.RCD was deleted"; done
run 0 --dir "$C" verify
run 0 --dir "$C" dump Записи
[ "$(grep -vc '^#' <<<"$out")" = 6 ] || fail "six visits should remain: $out"
run 2 --dir "$C" clients delete 1
echo "users, clients and demo: all checks passed"
