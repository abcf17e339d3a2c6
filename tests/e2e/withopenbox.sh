#!/usr/bin/env bash
# Runs a test program on an X server of its own with openbox managing it, so that the window
# manager cannot disturb tests running on the shared server meanwhile.
set -euo pipefail
inner='
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# Ready once openbox has announced itself on the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
rc=0
"$@" || rc=$?
kill "$wm" 2>/dev/null || true
wait "$wm" 2>/dev/null || true
exit "$rc"
'
exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24 -noreset" bash -c "$inner" withopenbox "$@"
