#!/usr/bin/env bash
# The cranking test over a pseudo-terminal: tarvix-ecusim serves a stopped car whose
# mechanic (the control lines) floors the pedal and cranks; tarvix-diag runs the test
# through the real serial port code. Type 5 is polled with 01 00 and never sent 0x71;
# type 0 streams battery voltage and crankshaft speed.
#   pty_test.sh ECUSIM DIAG TYPE
set -u
ecusim=$1 diag=$2 type=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvix-tests.XXXXXX")
mkdir -p "$work/dir"  # the program directory is the user's to make
sim_pid=
cleanup() {
    exec 3>&- 2>/dev/null
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/control"
"$ecusim" --ecu "$type" --link "$work/tty" --stopped --control --verbose <"$work/control" >"$work/sim.log" 2>&1 &
sim_pid=$!
exec 3>"$work/control"
for _ in $(seq 100); do [ -e "$work/tty" ] && break; sleep 0.05; done
[ -e "$work/tty" ] || { echo "no pty"; cat "$work/sim.log"; exit 1; }
fail() { echo "type $type: $*"; echo "--- out:"; cat "$work/out"; echo "--- err:"; cat "$work/err"; echo "--- sim:"; tail -n 40 "$work/sim.log"; exit 1; }

timeout 40 "$diag" --dir "$work/dir" --port "$work/tty" --ecu "$type" test 1 --time 2 --json \
    >"$work/out" 2>"$work/err" &
diag_pid=$!
# The mechanic does what the prompt asks once it is shown.
for _ in $(seq 200); do
    grep -q "Выжмите до упора" "$work/err" 2>/dev/null && break
    sleep 0.05
done
printf 'throttle 100\nstarter on\n' >&3
wait "$diag_pid" || fail "cranking failed"
grep -q '"end": "finished"' "$work/out" || fail "no sheet"
grep -q '"label": "Среднее напряжение бортсети", "value": "\(9\|10\)\.[0-9] В"' "$work/out" || fail "cranking voltage"
if [ "$type" = 5 ]; then
    grep -q "request 01 00" "$work/sim.log" || fail "not polled with 01 00"
    grep -q "request 71" "$work/sim.log" && fail "0x71 sent to an ALDL type"
else
    grep -q "request 71 1E 29" "$work/sim.log" || fail "no stream of battery and speed"
fi
echo "type $type: ok"
