#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
#   scripts/deps.sh [--bench] [package...]   --bench adds the benchmarks' baseline libraries
# Quick when everything is there: it asks dpkg only and runs apt-get only for what is absent.
set -euo pipefail

packages=(
  # The build and the core library: compilers and build tools, the in-memory data set's XML,
  # encryption, culture-aware text, and the SQL Server engine built into the library (ODBC with
  # FreeTDS).
  build-essential cmake ninja-build ccache pkg-config python3
  libxml2-dev libssl-dev libicu-dev
  unixodbc-dev tdsodbc
  # The SQLite engine module (engines/sqlite).
  libsqlite3-dev
  # The MySQL/MariaDB engine module (engines/mysql); the server its tests run against is asked for
  # by scripts/test.sh (mariadb-server mariadb-client).
  libmariadb-dev
  # The tests and the benchmarks.
  libgtest-dev libgmock-dev libbenchmark-dev
  # The SQLite ODBC driver: the tests run the ODBC client through the driver manager on it, since
  # no SQL Server runs on these machines.
  libsqliteodbc
  # The API reference (scripts/docs.sh).
  doxygen
)
# The benchmark baselines only, asked for with --bench (scripts/bench.sh): SOCI with its SQLite
# backend, whose headers need Boost's. The tests and the library never use them.
if [[ "${1:-}" == "--bench" ]]; then
  shift
  packages+=(libsoci-dev libboost-dev)
fi
# Extra packages a caller asks for (the test script adds the database server and clang).
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
