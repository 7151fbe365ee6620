#!/usr/bin/env bash
# Builds the library and runs every test, then builds and runs the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on any failure.
#   scripts/test.sh            both runs
#   KIV_TEST_SANITIZE=0 ...    the plain run only (quicker while developing)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/deps.sh" clang libclang-rt-14-dev

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kiv-ccache}

build_and_test() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --timeout 600
}

build_and_test "$root/build/debug"
if [[ "${KIV_TEST_SANITIZE:-1}" != 0 ]]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build_and_test "$root/build/sanitize" -DKIV_SANITIZE=ON -DKIV_BUILD_EXAMPLES=OFF
fi
