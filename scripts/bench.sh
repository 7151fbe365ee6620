#!/usr/bin/env bash
# Builds the Release benchmarks and prints one line per figure:
#   name: value (ratio to baseline)
# Each figure runs beside the plain baseline it is judged against, in the same process.
#   scripts/bench.sh [filter] [benchmark options]   a regular expression selects benchmark programs
#                                                   by name; options such as
#                                                   --benchmark_repetitions=5 go to each program
# With repetitions a figure's value and ratios are medians and its line gives the range of its runs.
# KIV_BENCH_LARGE=1 adds the copy and export figures at 1,000,000 objects (minutes, about 8 GB).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/deps.sh" --bench mariadb-server mariadb-client
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kiv-ccache}
dir="$root/build/release"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_BENCH=ON -DKIV_BUILD_TESTS=OFF \
  -DKIV_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null

# The MySQL engine's figures run on a throwaway MariaDB server started here (scripts/mariadb-server.sh)
# and stopped at the end; when it cannot start, kiv_bench_mysql says that it skipped them.
mariadb_dir=$(mktemp -d "${TMPDIR:-/tmp}/kiv-mariadb.XXXXXX")
trap '"$root/scripts/mariadb-server.sh" stop "$mariadb_dir"' EXIT
if KIV_BENCH_MYSQL=$("$root/scripts/mariadb-server.sh" start "$mariadb_dir"); then
  export KIV_BENCH_MYSQL
else
  echo "MariaDB did not start: the MySQL benchmarks are skipped"
fi

filter=${1:-.}
shift || true
shopt -s nullglob
for program in "$dir"/bench/kiv_bench_*; do
  [[ -x "$program" ]] || continue
  [[ "$(basename "$program")" =~ $filter ]] || continue
  "$program" "$@"
done
