#!/usr/bin/env bash
# Builds the optimised tree and runs every benchmark program, printing their figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
npm run --silent build
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
for b in build/release/bin/bench_*; do
  [[ -x $b ]] || continue
  echo "== $(basename "$b")"
  "$b"
done
