#!/usr/bin/env bash
# Builds and starts the workstation on a demonstration program directory (demo/, not in
# git) whose configuration puts the simulated ECU on the port, so the panel of a working
# car shows at once; its workshop base is created beforehand (a demonstration workshop with
# one ordinary user without a password), so neither a creation question nor a login form
# stands in the way. Extra arguments go to tarvix.
#   scripts/run.sh --server   the same workshop on a demonstration database server
#                             (demo-server/, port 4412 of this machine) and the workstation
#                             (demo-net/) in network mode on it
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    # No screen: a virtual X server (installed by setup) stands in for one.
    echo "run.sh: no display; starting it under xvfb-run" >&2
    exec xvfb-run -a bash "$0" "$@"
fi
# Every binary of apps/: the workstation and the command-line tools beside it.
binaries=()
for d in "$root"/apps/*/; do binaries+=("$(basename "$d")"); done
build="$(bash "$root/scripts/build.sh" "${binaries[@]}" | tail -n 1)"
if [ "${1:-}" = "--server" ]; then
    shift
    server="$root/demo-server"
    net="$root/demo-net"
    mkdir -p "$server" "$net"
    if [ ! -f "$server/BASE.BD" ]; then
        # The demonstration workshop, made as a local base and taken over by the server
        # (both keep the same file layout).
        "$build/bin/tarvix-db" --dir "$server" demo >/dev/null
        "$build/bin/tarvix-db" --dir "$server" users add МЕХАНИК --no-password >/dev/null
        mv "$server/LBASE.BD" "$server/BASE.BD"
        rm -f "$server/LBASE.BAK"
    fi
    if [ ! -f "$net/tarvix.cfg" ]; then
        printf '%s\r\n' \
            "CURGROUP 00 00 00 00" "CURSET 00 00 00 00" "ECUType 00 00 00 00" \
            "ScreenTime 00 E8 6E 03" "COMPORT 02 00 00 00" "NOTEBOOK 00 00 00 00" \
            "SHOWMINMAX 01 00 00 00" "COM2 SIM" \
            "DB_SERVER 1" "IP_ADDRESS 127.0.0.1" "IP_PORT 4412" >"$net/tarvix.cfg"
    fi
    "$build/bin/tarvix-dbserver" --dir "$server" --listen 127.0.0.1 --port 4412 &
    server_pid=$!
    trap 'kill -TERM $server_pid 2>/dev/null; wait $server_pid 2>/dev/null' EXIT
    sleep 1
    "$build/bin/tarvix" --dir "$net" "$@"
    exit $?
fi
demo="$root/demo"
mkdir -p "$demo"
if [ ! -f "$demo/tarvix.cfg" ]; then
    # The seven program keys (CR LF lines, " %02X" per byte, least significant first):
    # ECU type 0, port COM2, and COM2 mapped to the simulated ECU.
    printf '%s\r\n' \
        "CURGROUP 00 00 00 00" \
        "CURSET 00 00 00 00" \
        "ECUType 00 00 00 00" \
        "ScreenTime 00 E8 6E 03" \
        "COMPORT 02 00 00 00" \
        "NOTEBOOK 00 00 00 00" \
        "SHOWMINMAX 01 00 00 00" \
        "COM2 SIM" >"$demo/tarvix.cfg"
fi
if [ ! -f "$demo/LBASE.BD" ]; then
    # A small workshop to look at, and one ordinary user without a password, so the
    # workstation starts without a login form.
    "$build/bin/tarvix-db" --dir "$demo" demo >/dev/null
    "$build/bin/tarvix-db" --dir "$demo" users add МЕХАНИК --no-password >/dev/null
fi
exec "$build/bin/tarvix" --dir "$demo" "$@"
