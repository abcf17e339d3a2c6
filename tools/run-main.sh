#!/usr/bin/env bash
# Sets up a fresh machine and builds the plug-in module and its video engine (default preset).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
