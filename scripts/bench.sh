#!/usr/bin/env bash
# Builds the Release benchmarks and prints one line per figure:
#   name: value (ratio to baseline)
# Each figure runs beside the plain baseline it is judged against, in the same process.
#   scripts/bench.sh [filter]   a regular expression selects benchmark programs by name
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/deps.sh"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kiv-ccache}
dir="$root/build/release"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_BENCH=ON -DKIV_BUILD_TESTS=OFF \
  -DKIV_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null

filter=${1:-.}
shopt -s nullglob
for program in "$dir"/bench/kiv_bench_*; do
  [[ -x "$program" ]] || continue
  [[ "$(basename "$program")" =~ $filter ]] || continue
  "$program"
done
