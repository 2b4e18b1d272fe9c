#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs the whole suite.
#   scripts/test.sh              Release build, default locale
#   scripts/test.sh --sanitize   address + undefined sanitizers, under a Russian locale
#   scripts/test.sh --tsan       ThreadSanitizer: builds and runs only the tests labelled
#                                `threads` (tarvix_test(... LABELS threads) or the property;
#                                a test's name is its executable's target name)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
case "${1:-}" in
    --tsan)
        # Configure only, then build just the executables of the tests labelled `threads`.
        build="$(bash "$root/scripts/build.sh" --tsan build.ninja | tail -n 1)"
        cd "$build"
        mapfile -t threaded < <(ctest -N -L threads | sed -n 's/^ *Test *#[0-9]*: *//p')
        [ ${#threaded[@]} -gt 0 ] || { echo "no tests labelled threads" >&2; exit 1; }
        echo "test.sh --tsan: ${threaded[*]}" >&2
        cmake --build "$build" --parallel "$jobs" -- "${threaded[@]}" >&2
        export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
        exec ctest -L threads --output-on-failure --parallel "$jobs" --timeout 600
        ;;
    --sanitize)
        build="$(bash "$root/scripts/build.sh" --sanitize | tail -n 1)"
        export LC_ALL=ru_RU.UTF-8
        export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        ;;
    *)
        build="$(bash "$root/scripts/build.sh" | tail -n 1)"
        ;;
esac
cd "$build"
ctest --output-on-failure --parallel "$jobs" --timeout 600
