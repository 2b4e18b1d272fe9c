#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs the whole suite.
#   scripts/test.sh              release build, default locale
#   scripts/test.sh --sanitize   address + undefined sanitizers, under a Russian locale
#   scripts/test.sh --tsan       thread sanitizer over the tests labelled threads
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
if [ "${1:-}" = "--tsan" ]; then
    # ThreadSanitizer over the tests labelled threads, building only their executables.
    build="$root/build-tsan"
    bash "$root/scripts/build.sh" --tsan build.ninja >/dev/null
    cd "$build"
    # Each GoogleTest executable is registered under its own target's name.
    mapfile -t targets < <(ctest -L threads --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    print(t["name"])')
    [ "${#targets[@]}" -gt 0 ] || { echo "no tests labelled threads" >&2; exit 1; }
    bash "$root/scripts/build.sh" --tsan "${targets[@]}" >/dev/null
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
    exec ctest -L threads --output-on-failure --parallel "$(nproc)" --timeout 600
fi
build="$(bash "$root/scripts/build.sh" "$@" | tail -n 1)"
cd "$build"
if [ "${1:-}" = "--sanitize" ]; then
    export LC_ALL=ru_RU.UTF-8
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
