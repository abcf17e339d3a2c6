#!/usr/bin/env bash
# Repaints the video window's pictures into lectern/resources/theme/game/, where they are
# committed and compiled into the plug-in. Builds tools/themegen on its own (it is not part of
# the plug-in build) and assembles loading.gif from its frames with ImageMagick.
# Usage: tools/generate-theme.sh [preview.png]   (default preview: /tmp/lectern-theme-preview.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/install-deps.sh
build="$root/build/themegen"
cmake -S tools/themegen -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"

out="$root/lectern/resources/theme/game"
preview=${1:-/tmp/lectern-theme-preview.png}
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT

# Painting needs no display; the CJK font check runs against the fonts fontconfig knows.
QT_QPA_PLATFORM=offscreen "$build/themegen" "$out" "$frames" "$preview"

delay=$(cat "$frames/delay.txt")
convert -delay "$delay" -loop 0 -dispose Background "$frames"/frame-*.png "$out/loading.gif"

echo "pictures written to $out; preview in $preview"
