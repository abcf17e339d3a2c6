#!/usr/bin/env bash
# Runs a command on the current X display with openbox managing the screen, as a user's
# desktop would: top-level windows are framed and placed by the manager. Stops openbox after.
# Usage (inside xvfb-run): tools/with-openbox.sh <command> [args...]
set -euo pipefail

openbox --sm-disable >/dev/null 2>&1 &
manager=$!
stop() { kill "$manager" 2>/dev/null || true; wait "$manager" 2>/dev/null || true; }
trap stop EXIT

# A manager announces itself on the root window once it has taken the screen.
for _ in $(seq 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    break
  fi
  kill -0 "$manager" 2>/dev/null || { echo "with-openbox: openbox did not start" >&2; exit 1; }
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
  || { echo "with-openbox: openbox did not take the screen" >&2; exit 1; }

"$@"
