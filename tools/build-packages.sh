#!/usr/bin/env bash
# Builds the Debian packages from a release build without tests, fuzzers or benchmarks (the
# "package" preset) and prints their paths, one a line: lectern (the plug-in and its engine),
# lectern-host, lectern-dev and lectern-servers, in build/package/packages/.
# Usage: tools/build-packages.sh [--lintian]   (--lintian also checks them with lintian)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/install-deps.sh
cmake --preset package >/dev/null
# Progress and errors to standard error: standard output is the list of packages.
cmake --build --preset package -j "$(nproc)" >&2
rm -rf build/package/packages
(cd build/package && cpack -G DEB >/dev/null)
ls -1 "$root"/build/package/packages/*.deb

if [ "${1:-}" = --lintian ]; then
  command -v lintian >/dev/null || { echo "build-packages.sh: lintian is not installed (apt-get install lintian)" >&2; exit 2; }
  lintian --info --display-info --pedantic "$root"/build/package/packages/*.deb
fi
