#!/usr/bin/env bash
# End to end over a pseudo-terminal: tarvix-ecusim serves one ECU type on a pty, and
# tarvix-diag connects to it through the real serial port code and streams live frames.
#   link_pty.sh ECUSIM DIAG TYPE
set -u
ecusim=$1 diag=$2 type=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvix-e2e.XXXXXX")
mkdir -p "$work/dir"  # the program directory is the user's to make
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

start_sim() {
    rm -f "$work/tty"
    "$ecusim" --ecu "$type" --link "$work/tty" "$@" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do
        [ -e "$work/tty" ] && return 0
        sleep 0.05
    done
    echo "tarvix-ecusim made no pty link"; cat "$work/sim.log"; exit 1
}
stop_sim() { kill -TERM "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; sim_pid=; }

start_sim

fail() { echo "type $type: $*"; echo "--- diag:"; cat "$work/out" "$work/err" 2>/dev/null; echo "--- sim:"; cat "$work/sim.log"; exit 1; }

"$diag" --dir "$work/dir" --port "$work/tty" --ecu "$type" connect >"$work/out" 2>"$work/err" \
    || fail "connect failed"
grep -qx connected "$work/out" || fail "connect printed no 'connected'"

"$diag" --dir "$work/dir" --port "$work/tty" --ecu "$type" live rpm coolant --frames 5 --csv \
    >"$work/out" 2>"$work/err" || fail "live failed"
[ "$(head -n1 "$work/out")" = "ms,rpm,coolant" ] || fail "bad csv header"
[ "$(wc -l <"$work/out")" -eq 6 ] || fail "not five frames"
# Every frame has both values, a warm idle: 600..1000 rpm, coolant 60..100.
tail -n +2 "$work/out" | awk -F, '
    { if ($2 == "" || $3 == "" || $2 < 600 || $2 > 1000 || $3 < 60 || $3 > 100) bad = 1 }
    END { exit bad }' || fail "implausible values"

# A port nobody serves: the missing-port text and exit 1, never a hang.
"$diag" --dir "$work/dir" --port "$work/none" --ecu "$type" connect >"$work/out" 2>"$work/err"
[ $? -eq 1 ] || fail "missing port did not fail"
grep -q "неверный номер порта" "$work/err" || fail "missing port text"
# An adapter without power: the link gives up after --wait seconds with its text.
# (Type 9 spends ten fast initialisations on it first; its unit tests cover that.)
[ "$type" = 9 ] && { echo "type $type: ok"; exit 0; }
stop_sim
start_sim --unpowered
timeout 30 "$diag" --dir "$work/dir" --port "$work/tty" --ecu "$type" --wait 1 connect \
    >"$work/out" 2>"$work/err"
rc=$?
[ $rc -eq 1 ] || fail "unpowered adapter: exit $rc"
grep -q "Не включен адаптер." "$work/err" || fail "unpowered adapter text"
echo "type $type: ok"
