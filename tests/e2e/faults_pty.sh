#!/usr/bin/env bash
# End to end over a pseudo-terminal: faults, clear, actuate and adjust of tarvix-diag
# against tarvix-ecusim, whose control input (a fifo) unpowers the adapter, cycles the
# ignition and answers "held".
#   faults_pty.sh ECUSIM DIAG
set -u
ecusim=$1 diag=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvix-e2e-faults.XXXXXX")
mkdir -p "$work/dir"  # the program directory is the user's to make
sim_pid=
cleanup() {
    exec 3>&- 2>/dev/null
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

start_sim() {
    local type=$1
    shift
    rm -f "$work/tty" "$work/ctl"
    mkfifo "$work/ctl"
    "$ecusim" --ecu "$type" --link "$work/tty" --control "$@" <"$work/ctl" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    exec 3>"$work/ctl"
    for _ in $(seq 100); do
        [ -e "$work/tty" ] && return 0
        sleep 0.05
    done
    echo "tarvix-ecusim made no pty link"; cat "$work/sim.log"; exit 1
}
stop_sim() { exec 3>&-; kill -TERM "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; sim_pid=; }
control() { echo "$*" >&3; sleep 0.2; }
held() {
    local before
    before=$(wc -l <"$work/sim.log")
    control held
    tail -n +$((before + 1)) "$work/sim.log"
}
fail() { echo "$*"; echo "--- diag:"; cat "$work/out" "$work/err" 2>/dev/null; echo "--- sim:"; cat "$work/sim.log"; exit 1; }
run() { "$diag" --dir "$work/dir" --port "$work/tty" "$@" >"$work/out" 2>"$work/err" </dev/null; }

# Every type lists its faults with their texts.
for type in 0 1 2 3 4 5 6 7 8 9 10 11; do
    start_sim $type
    run --ecu $type faults || fail "type $type: faults failed"
    [ "$(wc -l <"$work/out")" -ge 2 ] || fail "type $type: no fault rows"
    head -n1 "$work/out" | grep -q "^код" || fail "type $type: no headings"
    if [ $type = 4 ]; then
        run --ecu 4 clear
        [ $? -eq 2 ] || fail "type 4 clear did not exit 2"
    else
        run --ecu $type clear || fail "type $type: clear failed"
    fi
    stop_sim
done

# Type 2: both unmapped codes end the JSON list; after a clear only the current fault.
start_sim 2
run --ecu 2 faults --json || fail "faults --json failed"
grep -q '"code":"9999","current":false,"stored":true,"name":"Неизвестный код ошибки 9999"},{"code":"8888","current":false,"stored":true,"name":"Неизвестный код ошибки 8888"}\]}$' "$work/out" \
    || fail "the unmapped codes do not end the list"
run --ecu 2 clear || fail "clear failed"
[ "$(tail -n +2 "$work/out" | cut -f1 | tr '\n' ' ')" = "0102 " ] || fail "clear left more than 0102"
stop_sim

# Every on/off row of types 0, 2, 4, 9 with the engine stopped: held is empty afterwards.
for type in 0 2 4 9; do
    start_sim $type --stopped
    rows=$("$diag" --dir "$work/dir" --ecu $type actuators | awk -F'\t' 'NR > 1 && ($9 == 1 || $9 == 3) { print $1 ":" $6 }')
    for r in $rows; do
        row=${r%%:*} inverted=${r##*:}
        action=$([ "$inverted" = 1 ] && echo off || echo on)
        run --ecu $type actuate "#$row" $action --hold 0 || fail "type $type row $row: actuate failed"
        [ "$(held)" = "none" ] || fail "type $type row $row: still held: $(held)"
    done
    stop_sim
done

# The adapter unpowered during the hold and powered again: the release is retried.
start_sim 0 --stopped
"$diag" --dir "$work/dir" --port "$work/tty" --wait 5 --ecu 0 actuate "#3" on --hold 2 \
    >"$work/out" 2>"$work/err" </dev/null &
diag_pid=$!
sleep 1
control unpowered on
sleep 2.5
control unpowered off
wait $diag_pid
[ "$(held)" = "none" ] || fail "unpowered during the hold: still held: $(held)"
stop_sim

# A stored adjustment survives an ignition cycle.
start_sim 0
run --ecu 0 adjust RCOD 0.25 --yes || fail "adjust failed"
grep -qx "RCOD	0.25" "$work/out" || fail "adjust did not read back 0.25"
control ignition off
control ignition on
run --ecu 0 read RCOD || fail "read RCOD failed"
grep -q "^RCOD	0.25" "$work/out" || fail "RCOD after the ignition cycle: $(cat "$work/out")"
stop_sim
echo "faults and actuators over pty: ok"
