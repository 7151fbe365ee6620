#!/usr/bin/env bash
# Installs what is missing, builds the library and the main example, and runs the example: a
# project database with a small plant model on a SQLite file.
#   scripts/demo.sh              on a temporary file, removed afterwards
#   scripts/demo.sh plant.kdb    on that file, which must not exist yet, and is kept
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/deps.sh"

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kiv-ccache}
build="$root/build/demo"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kiv_demo
"$build/bin/kiv_demo" "$@"
