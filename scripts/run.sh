#!/usr/bin/env bash
# Builds and starts the workstation.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$(bash "$root/scripts/build.sh" tarvix-diag | tail -n 1)"
exec "$build/bin/tarvix-diag" --dir "$root/demo" types "$@"
