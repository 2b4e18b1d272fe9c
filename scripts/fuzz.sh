#!/usr/bin/env bash
# Builds every fuzz target (clang, address + undefined sanitizers, coverage in every
# library they link) and runs each briefly: its kept seed corpus fuzz/<folder>/corpus/
# first, then about SECONDS of new inputs. New inputs go to a scratch folder, never into
# the kept corpus; a crash leaves its input in build-fuzz/artifacts/ and fails the script.
#   scripts/fuzz.sh [SECONDS]        (default 20; FUZZ_SEED, default 1, fixes the run)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=${1:-20}
seed=${FUZZ_SEED:-1}
build="$root/build-fuzz"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# -O1 -g: quick to compile (CI builds this on two cores) and still fast to run.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
    -DTARVIX_FUZZ=ON -DTARVIX_BENCH=OFF -DTARVIX_WERROR=ON >/dev/null
cmake --build "$build" --parallel "$jobs" --target tarvix_fuzz_targets >&2
mkdir -p "$build/artifacts"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for entry in "$build"/fuzz-targets/*; do
    name="$(basename "$entry")"
    corpus="$(cat "$entry")"
    exe="$(find "$build/fuzz" -type f -name "$name" -perm -u+x | head -n 1)"
    mkdir -p "$scratch/$name"
    echo "fuzz: $name, $(ls "$corpus" | wc -l) seeds, ${seconds} s" >&2
    if ! "$exe" -seed="$seed" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
            -artifact_prefix="$build/artifacts/$name-" "$scratch/$name" "$corpus" \
            >"$scratch/$name.log" 2>&1; then
        tail -n 40 "$scratch/$name.log" >&2
        echo "fuzz: $name FAILED (input kept in $build/artifacts/)" >&2
        failed=1
    else
        grep -E '^stat::number_of_executed_units' "$scratch/$name.log" >&2 || true
    fi
done
exit $failed
