#!/usr/bin/env bash
# Configures and builds. Usage: scripts/build.sh [--sanitize|--tsan] [ninja targets...]
# Prints the build directory on the last line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--tsan" ]; then
    shift
    build="$root/build-tsan"
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIX_TSAN=ON -DTARVIX_BENCH=OFF)
elif [ "${1:-}" = "--sanitize" ]; then
    shift
    build="$root/build-asan"
    flags=(-DCMAKE_BUILD_TYPE=Debug -DTARVIX_SANITIZE=ON -DTARVIX_BENCH=OFF)
fi
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja "${flags[@]}" >/dev/null
fi
jobs=$(nproc)
cmake --build "$build" --parallel "$jobs" -- "$@" >&2
echo "$build"
