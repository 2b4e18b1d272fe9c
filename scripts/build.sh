#!/usr/bin/env bash
# Configures and builds with warnings as errors. Prints the build directory on the last line.
#   scripts/build.sh [ninja targets...]              Release (what users get): build/
#   scripts/build.sh --sanitize [ninja targets...]   address + undefined sanitizers: build-asan/
#   scripts/build.sh --tsan [ninja targets...]       ThreadSanitizer: build-tsan/
# The parallelism is CMAKE_BUILD_PARALLEL_LEVEL when set, else the number of cores.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
flags=(-DCMAKE_BUILD_TYPE=Release)
case "${1:-}" in
    --sanitize)
        shift
        build="$root/build-asan"
        flags=(-DCMAKE_BUILD_TYPE=Debug -DTARVIX_SANITIZE=ON -DTARVIX_BENCH=OFF)
        ;;
    --tsan)
        shift
        build="$root/build-tsan"
        flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIX_TSAN=ON -DTARVIX_BENCH=OFF)
        ;;
esac
flags+=(-DTARVIX_WERROR=ON)
# Configured every time, so that a directory made with other settings gets these.
cmake -S "$root" -B "$build" -G Ninja "${flags[@]}" >/dev/null
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --build "$build" --parallel "$jobs" -- "$@" >&2
echo "$build"
