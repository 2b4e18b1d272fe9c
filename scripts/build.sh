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
        # clang: the same sanitizers, and the instrumented build takes a third of GCC's time.
        flags=(-DCMAKE_BUILD_TYPE=Debug -DTARVIX_SANITIZE=ON -DTARVIX_BENCH=OFF
               -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
        ;;
    --tsan)
        shift
        build="$root/build-tsan"
        flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIX_TSAN=ON -DTARVIX_BENCH=OFF)
        ;;
esac
flags+=(-DTARVIX_WERROR=ON)
# Configured every time, so that a directory made with other settings gets these; one made
# with another compiler starts afresh.
if [ -f "$build/CMakeCache.txt" ]; then
    want=""
    for f in "${flags[@]}"; do case "$f" in -DCMAKE_CXX_COMPILER=*) want="${f#-DCMAKE_CXX_COMPILER=}" ;; esac; done
    have="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"
    if [ -n "$want" ] && [ "$(basename "$have")" != "$want" ]; then rm -rf "$build"; fi
    if [ -z "$want" ] && [[ "$(basename "$have")" == clang* ]]; then rm -rf "$build"; fi
fi
cmake -S "$root" -B "$build" -G Ninja "${flags[@]}" >/dev/null
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --build "$build" --parallel "$jobs" -- "$@" >&2
echo "$build"
