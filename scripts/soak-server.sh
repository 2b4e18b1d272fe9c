#!/bin/sh
# Long runs of the database server's reliability tests on real sockets: the loopback tests
# (32 mixed clients and the 33rd, slowloris, garbage and vanishing peers, TLS) and the
# end-to-end run of the real programs (logins, the gate, SIGTERM, a client dying inside a
# transaction, kill -9 mid-transaction and the roll-back), ROUNDS times each.
#   scripts/soak-server.sh [ROUNDS]     (default 50)
set -eu
cd "$(dirname "$0")/.."
ROUNDS=${1:-50}
build="$(bash scripts/build.sh dbserver_loopback_tests tarvix-db tarvix-dbserver | tail -n 1)"
echo "soak: $ROUNDS rounds of the loopback tests"
QT_QPA_PLATFORM=offscreen "$build/tests/dbserver/qt/dbserver_loopback_tests" \
    --gtest_repeat="$ROUNDS" --gtest_break_on_failure >/dev/null
echo "soak: $ROUNDS rounds of the end-to-end run"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
i=1
while [ "$i" -le "$ROUNDS" ]; do
    if ! python3 tests/dbserver/server_e2e.py "$build/bin" "$work/round" >"$work/log" 2>&1; then
        grep FAIL "$work/log" || tail -n 20 "$work/log"
        echo "soak: round $i failed" >&2
        exit 1
    fi
    i=$((i + 1))
done
echo "soak: all $ROUNDS rounds passed"
