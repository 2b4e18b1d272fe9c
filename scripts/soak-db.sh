#!/bin/sh
# Long runs of the base's reliability tests: many more kill -9 rounds and random damages
# than the suite runs, each round seeded from a printed value.
#   scripts/soak-db.sh [ROUNDS]       (default 500 kill rounds, 40x damage rounds)
# Environment: BUILD_DIR (default build-soak-db), SEED (default: the time), FUZZ_SECONDS
# (libFuzzer run of the open-and-check target when clang is present; 0 = none).
set -eu
cd "$(dirname "$0")/.."
ROUNDS=${1:-500}
SEED=${SEED:-$(date +%s)}
BUILD_DIR=${BUILD_DIR:-build-soak-db}
FUZZ_SECONDS=${FUZZ_SECONDS:-0}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIX_SANITIZE=ON \
      -DTARVIX_SUBSYSTEMS="fields;net;db" >/dev/null
cmake --build "$BUILD_DIR" --target db_tests -j8

echo "soak: $ROUNDS kill rounds, seed $SEED"
TARVIX_CRASH_ROUNDS=$ROUNDS TARVIX_CRASH_SEED=$SEED \
TARVIX_DAMAGE_ROUNDS=$((ROUNDS * 40)) TARVIX_DAMAGE_SEED=$SEED \
    "$BUILD_DIR/tests/db/db_tests" --gtest_filter='Crash*'

if [ "$FUZZ_SECONDS" -gt 0 ] && command -v clang++ >/dev/null; then
    CXX=clang++ CC=clang cmake -S . -B "$BUILD_DIR-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DTARVIX_FUZZ=ON -DTARVIX_BENCH=OFF -DTARVIX_QT=OFF >/dev/null
    cmake --build "$BUILD_DIR-fuzz" --target fuzz_db_open -j8
    mkdir -p "$BUILD_DIR-fuzz/corpus"
    "$BUILD_DIR-fuzz/fuzz/db_open/fuzz_db_open" -max_total_time="$FUZZ_SECONDS" -max_len=270000 \
        "$BUILD_DIR-fuzz/corpus"
fi
