#!/usr/bin/env bash
# Installs what is missing, builds the library and the main example, and runs the example: a
# project database with a small plant model on a SQLite file.
#   scripts/demo.sh              on a temporary file, removed afterwards
#   scripts/demo.sh plant.kdb    on that file, which must not exist yet, and is kept
#   scripts/demo.sh --mysql      on a throwaway MariaDB server started for the run on 127.0.0.1
#                                (scripts/mariadb-server.sh) and stopped at its end
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ "${1:-}" == "--mysql" ]]; then
  "$root/scripts/deps.sh" mariadb-server mariadb-client
  mariadb_dir=$(mktemp -d "${TMPDIR:-/tmp}/kiv-mariadb.XXXXXX")
  trap '"$root/scripts/mariadb-server.sh" stop "$mariadb_dir"' EXIT
  KIV_DEMO_MYSQL=$("$root/scripts/mariadb-server.sh" start "$mariadb_dir")
  export KIV_DEMO_MYSQL
else
  "$root/scripts/deps.sh"
fi

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kiv-ccache}
build="$root/build/demo"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kiv_demo
"$build/bin/kiv_demo" "$@"
