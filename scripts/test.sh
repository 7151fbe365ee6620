#!/usr/bin/env bash
# Checks the includes against the layer table of src/README.md, that no catch block is empty and
# that the README's snippets are the example code they show; makes the API reference
# (scripts/docs.sh), failing on an undocumented public class;
# builds the library and runs every test (Debug); installs that build into a scratch prefix and
# builds and runs a host against the installed package alone (through find_package and through
# pkg-config), and builds the examples on their own against it and runs them; builds the whole
# suite and the libFuzzer targets once with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every libFuzzer target on a fixed number of inputs from a fixed
# seed, starting from its corpus (tests/<subsystem>/fuzz/corpus), runs the threaded test
# (tests/database/KivThreadsTest.cpp) built with ThreadSanitizer, and runs the whole suite again
# from the sanitized build. Each configuration builds only the targets its runs need. Exits
# non-zero on any failure.
#   scripts/test.sh            all runs
#   KIV_TEST_SANITIZE=0 ...    without the sanitizer run (quicker while developing)
#   KIV_TEST_FUZZ=0 ...        without the fuzz runs
#   KIV_TEST_TSAN=0 ...        without the ThreadSanitizer run
#   KIV_FUZZ_RUNS=N ...        N fuzz inputs per target (default 120000, about a minute on an
#                              ordinary machine)
#   KIV_JOBS=N ...             N parallel compile and test jobs (default: every core)
# Longer fuzzing, with a new seed each time and new inputs kept in a scratch directory:
#   build/instrumented/bin/kiv_fuzz_expression -max_total_time=3600 -max_len=4096 -timeout=10 \
#     -rss_limit_mb=2048 /tmp/new-inputs tests/expression/fuzz/corpus
# The tests of the MySQL engine run against a throwaway MariaDB server that this script starts on
# 127.0.0.1 (scripts/mariadb-server.sh) and stops when it ends, also when a test fails; they
# reach it through KIV_TEST_MYSQL.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/deps.sh" clang libclang-rt-14-dev mariadb-server mariadb-client
"$root/scripts/check-includes.py"
"$root/scripts/check-catches.py"
"$root/scripts/check-snippets.py"
# The API reference, failing on a public class without documentation.
"$root/scripts/docs.sh"

mariadb_dir=$(mktemp -d "${TMPDIR:-/tmp}/kiv-mariadb.XXXXXX")
trap '"$root/scripts/mariadb-server.sh" stop "$mariadb_dir"' EXIT
KIV_TEST_MYSQL=$("$root/scripts/mariadb-server.sh" start "$mariadb_dir")
export KIV_TEST_MYSQL

jobs=${KIV_JOBS:-$(nproc)}
export CTEST_OUTPUT_ON_FAILURE=1
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kiv-ccache}

build_and_test() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --timeout 600
}

build_and_test "$root/build/debug" -DKIV_BUILD_BENCH=OFF

# The installed package: the debug build installed into a scratch prefix must hold the public
# header tree include/kiv/ and no other header; hosts are then built against that prefix alone
# (find_package through CMAKE_PREFIX_PATH, no source or build tree on their include path).
package_prefix="$root/build/package/prefix"
rm -rf "$root/build/package"
cmake --install "$root/build/debug" --prefix "$package_prefix" >/dev/null
# Beside them only the version header made from the project version, <kiv/KivVersion.h>.
if ! diff <( (cd "$root/include" && find . -type f; echo ./kiv/KivVersion.h) | sort) \
          <(cd "$package_prefix/include" && find . -type f | sort); then
  echo "The package installs other headers than those of include/ and kiv/KivVersion.h."
  exit 1
fi
# The shared libraries carry the major version in their soname.
package_libdir=$(dirname "$(find "$package_prefix" -name libKivDataObjects.so -print -quit)")
major=$(sed -n 's/^#define KIV_VERSION_MAJOR \([0-9]*\)$/\1/p' "$package_prefix/include/kiv/KivVersion.h")
for library in KivDataObjects KivCommonMgd; do
  soname=$(objdump -p "$package_libdir/lib$library.so" | awk '$1 == "SONAME" { print $2 }')
  if [[ "$soname" != "lib$library.so.$major" ]]; then
    echo "lib$library.so has the soname '$soname', not lib$library.so.$major."
    exit 1
  fi
done

# build_against_package <source dir> <build dir>: a host project built against the package.
build_against_package() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$package_prefix" >/dev/null
  cmake --build "$2" -j "$jobs"
}

build_against_package "$root/tests/package" "$root/build/package/consumer"
package_scratch=$(mktemp -d)
"$root/build/package/consumer/kiv_package_consumer" "$package_scratch/package.kdb"
# The same host built by a bare compiler with the flags of the pkg-config file.
PKG_CONFIG_PATH="$package_libdir/pkgconfig" c++ "$root/tests/package/PackageConsumer.cpp" \
  -o "$root/build/package/kiv_package_pkgconfig" -Wall -Wextra -Wpedantic -Werror \
  $(PKG_CONFIG_PATH="$package_libdir/pkgconfig" pkg-config --cflags --libs KivDataObjects)
"$root/build/package/kiv_package_pkgconfig" "$package_scratch/pkgconfig.kdb"
# The examples, configured on their own against the package, built and run.
build_against_package "$root/examples" "$root/build/package/examples"
"$root/build/package/examples/demo/kiv_demo" "$package_scratch/demo.kdb" >/dev/null
"$root/build/package/examples/schema/kiv_schema_example" "$package_scratch/schema.kdb"
rm -rf "$package_scratch"

# One build instrumented with AddressSanitizer and UndefinedBehaviorSanitizer (clang, with the
# coverage libFuzzer needs) serves both the fuzz runs and the sanitizer run of the whole suite;
# without the sanitizer run only the fuzz targets are built.
fuzz=${KIV_TEST_FUZZ:-1}
sanitize=${KIV_TEST_SANITIZE:-1}
instrumented_dir="$root/build/instrumented"
if [[ "$fuzz" != 0 || "$sanitize" != 0 ]]; then
  cmake -S "$root" -B "$instrumented_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DKIV_FUZZ=ON -DKIV_BUILD_EXAMPLES=OFF -DKIV_BUILD_BENCH=OFF >/dev/null
  targets=()
  [[ "$sanitize" != 0 ]] || targets=(--target kiv_fuzz)
  cmake --build "$instrumented_dir" -j "$jobs" "${targets[@]}"
fi

if [[ "$fuzz" != 0 ]]; then
  for program in "$instrumented_dir"/bin/kiv_fuzz_*; do
    name=$(basename "$program")
    corpus="$root/tests/${name#kiv_fuzz_}/fuzz/corpus"
    # New inputs go to a scratch directory in the build tree; the kept corpus is only read.
    scratch=$(mktemp -d "$instrumented_dir/inputs.XXXXXX")
    runs=${KIV_FUZZ_RUNS:-120000}
    echo "Fuzzing $name on $runs inputs"
    # A fixed seed and a fixed number of inputs make the run repeatable: a fast machine and a slow
    # one try the same inputs, so a clean run here stays clean in CI. KIV_FUZZ_SEED=0 lets
    # libFuzzer pick a new seed.
    ASAN_OPTIONS=detect_leaks=1 "$program" -seed="${KIV_FUZZ_SEED:-1}" -runs="$runs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$scratch/" "$scratch" "$corpus" 2>"$scratch/log" || {
      tail -n 40 "$scratch/log"; echo "$name failed; inputs in $scratch"; exit 1; }
    tail -n 1 "$scratch/log"
    rm -rf "$scratch"
  done
fi

# Databases in separate threads under ThreadSanitizer: only the threaded test program, with the
# library and the SQLite engine it loads, is built, in a directory of its own.
if [[ "${KIV_TEST_TSAN:-1}" != 0 ]] && command -v clang++ >/dev/null; then
  tsan_dir="$root/build/tsan"
  cmake -S "$root" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DKIV_TSAN=ON -DKIV_BUILD_EXAMPLES=OFF -DKIV_BUILD_BENCH=OFF >/dev/null
  cmake --build "$tsan_dir" -j "$jobs" --target kiv_test_threads
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$tsan_dir/bin/kiv_test_threads"
fi

# The sanitizer run comes last, so that the script ends with its ctest summary.
if [[ "$sanitize" != 0 ]]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$instrumented_dir" -j "$jobs" --timeout 600
fi
