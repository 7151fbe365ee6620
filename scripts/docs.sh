#!/usr/bin/env bash
# Makes the API reference of the public headers with Doxygen (docs/Doxyfile) into
# build/docs/html, and fails when a public class or struct has no comment: every undocumented
# class or struct Doxygen reports is listed. Members without comments are not counted.
#   scripts/docs.sh            the reference in build/docs/html/index.html
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/deps.sh"
out="$root/build/docs"
rm -rf "$out"
mkdir -p "$out"
cd "$root"
( cat docs/Doxyfile; echo "OUTPUT_DIRECTORY = $out"; echo "WARN_LOGFILE = $out/warnings.log" ) | doxygen - >/dev/null
# Doxygen names an undocumented class, struct or union "Compound <name> is not documented".
if grep -E "warning: Compound .* is not documented" "$out/warnings.log" >"$out/undocumented.log"; then
  sed -e "s|^$root/||" "$out/undocumented.log"
  echo "docs: $(wc -l <"$out/undocumented.log") public class(es) without documentation"
  exit 1
fi
echo "docs: the API reference is in ${out#$root/}/html/index.html"
