#!/usr/bin/env bash
# Renders the video window's widgets in each of their states to PNG files in OUTDIR, headless.
# Usage: tools/screenshots.sh OUTDIR [NAME...]   (names without .png; default: every scene)
# Builds the screenshot program with the default preset and runs it under a private Xvfb.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 OUTDIR [NAME...]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "$1")
shift

cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default -j 8 --target lectern_screenshots lectern_frameshots >/dev/null

export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
# A random start keeps two runs on one machine from picking the same display at once.
xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24 -noreset" \
  "$root/build/default/tools/screenshots/lectern_screenshots" "$out" "$@"
# The main frame embedded in a host window of another X client, as the X server shows it.
xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24 -noreset" \
  "$root/build/default/tests/widget/lectern_frameshots" "$out" "$@"
