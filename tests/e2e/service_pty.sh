#!/usr/bin/env bash
# End to end over a pseudo-terminal: the service commands of tarvix-diag against
# tarvix-ecusim through the real serial port code.
#   service_pty.sh ECUSIM DIAG
set -u
ecusim=$1 diag=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvix-e2e-svc.XXXXXX")
mkdir -p "$work/dir"  # the program directory is the user's to make
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# start_sim TYPE [OPTIONS...]; control lines (if any) come from $work/control.
start_sim() {
    local type=$1
    shift
    rm -f "$work/tty"
    touch "$work/control"
    "$ecusim" --ecu "$type" --link "$work/tty" --verbose "$@" <"$work/control" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do
        [ -e "$work/tty" ] && return 0
        sleep 0.05
    done
    echo "tarvix-ecusim made no pty link"; cat "$work/sim.log"; exit 1
}
stop_sim() { kill -TERM "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; sim_pid=; }
fail() { echo "$*"; echo "--- diag:"; cat "$work/out" "$work/err" 2>/dev/null; echo "--- sim:"; cat "$work/sim.log"; exit 1; }
run() { "$diag" --dir "$work/dir" --port "$work/tty" "$@" >"$work/out" 2>"$work/err" </dev/null; }
requests() { grep -c "request $1\$" "$work/sim.log"; }

# Type 2: a reset without --yes ends before the port is opened.
start_sim 2
run --ecu 2 reset
[ $? -eq 1 ] || fail "reset without --yes did not exit 1"
grep -q "Вы уверены?" "$work/err" || fail "no question on stderr"
grep -q "request" "$work/sim.log" && fail "a byte reached the pty without --yes"
run --ecu 2 reset --yes || fail "reset --yes failed"
grep -qx "Сброс блока произошёл." "$work/out" || fail "no reset text"
[ "$(requests '11 01')" -eq 1 ] || fail "11 01 not sent once"
stop_sim

# A refused reset shows the negative reply's text and no success.
start_sim 2 --negative=1 --fault-service 11
run --ecu 2 reset --yes
[ $? -eq 1 ] || fail "refused reset did not exit 1"
grep -q "условия неверны" "$work/err" || fail "no refusal text"
grep -q "Сброс блока произошёл." "$work/out" "$work/err" && fail "refused reset claimed success"
stop_sim

# A lost reply: the wait-for-link dialog probes with the frame read; 11 01 goes once.
start_sim 2 --silence=1 --fault-service 11
"$diag" --dir "$work/dir" --port "$work/tty" --wait 1 --ecu 2 reset --yes >"$work/out" 2>"$work/err" </dev/null
[ $? -eq 1 ] || fail "lost reset did not exit 1"
[ "$(requests '11 01')" -eq 1 ] || fail "11 01 went out $(requests '11 01') times"
grep -q "Сброс блока произошёл." "$work/out" && fail "lost reset claimed success"
stop_sim

# ADC channels with the sensors unplugged: every row prints its value.
for type in 2 9; do
    printf 'unplugged on\n' >"$work/control"
    start_sim $type --control
    sleep 0.2
    run --ecu $type adc || fail "type $type adc failed"
    [ "$(wc -l <"$work/out")" -eq 9 ] || fail "type $type: not nine rows"
    coolant=$([ $type = 9 ] && echo -48.000 || echo -40.000)
    awk -F'\t' -v t=$type -v c="$coolant" '
        NR == 4 { if ($2 != c) bad = 1; next }
        NR == 7 && t == 2 { if ($2 != "") bad = 1; next }
        { if ($2 != "0.000") bad = 1 }
        END { exit bad }' "$work/out" || fail "type $type: unplugged readings"
    stop_sim
    rm -f "$work/control"
done

# Type 0: the learned table, cleared to 1.000.
start_sim 0
run --ecu 0 fueltable 1 --csv || fail "fueltable failed"
[ "$(head -n1 "$work/out")" = "B\\F,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15" ] || fail "fuel headings"
run --ecu 0 fueltable 1 --clear --csv || fail "fueltable --clear failed"
tail -n +2 "$work/out" | cut -d, -f2- | tr ',' '\n' | sort -u | grep -qvx "1.000" && fail "not all 1.000"
stop_sim
echo "service over pty: ok"
