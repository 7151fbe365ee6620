#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
# Quick when everything is there: it asks dpkg only and runs apt-get only for what is absent.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config python3
  libsqlite3-dev libmariadb-dev unixodbc-dev tdsodbc
  libxml2-dev libssl-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # The SQLite ODBC driver: the tests run the ODBC client through the driver manager on it, since
  # no SQL Server runs on these machines.
  libsqliteodbc
)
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
