#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs the whole suite.
#   scripts/test.sh              release build, default locale
#   scripts/test.sh --sanitize   address + undefined sanitizers, under a Russian locale
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$(bash "$root/scripts/build.sh" "$@" | tail -n 1)"
cd "$build"
if [ "${1:-}" = "--sanitize" ]; then
    export LC_ALL=ru_RU.UTF-8
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
