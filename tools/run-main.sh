#!/usr/bin/env bash
# The main job: sets up a fresh machine, builds, and runs a class on the built-in defaults on
# loopback: a teacher lectern-host publishing the engine's test-pattern camera and a student
# lectern-host showing the teacher's stream.
#
# With a display the two windows open side by side and the class lasts until both are closed.
# Without one (DISPLAY unset) each host runs on its own private Xvfb for a fixed time and the
# script writes teacher.png, student.png and report.txt into a new folder, printed on the last
# line; it exits 0 only if the student showed the teacher's moving video.
#
# Settings (environment): LECTERN_CLASS_SECONDS (headless length of the student's run, default
# 14), LECTERN_CLASS_PORT (the teacher's RTSP port, default a random one), and every CAMLET_*
# setting of camlet/README.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

host=build/default/host/lectern-host
out="$root/build/class-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out/teacher" "$out/student"
port=${LECTERN_CLASS_PORT:-$((20000 + RANDOM % 20000))}
export CAMLET_STREAM_ADDRESS="rtsp://127.0.0.1:$port/lectern"
# Each side keeps its own per-user folder (the plug-in's log/camera.log lies in it).
common=(--stream "$CAMLET_STREAM_ADDRESS")

if [ -n "${DISPLAY:-}" ]; then
  XDG_STATE_HOME="$out/teacher" "$host" --role teacher "${common[@]}" --geometry 960x700+0+0 \
    --traffic-log "$out/teacher/traffic.jsonl" &
  teacher=$!
  sleep 1
  XDG_STATE_HOME="$out/student" "$host" --role student "${common[@]}" --geometry 960x700+970+0 \
    --traffic-log "$out/student/traffic.jsonl" &
  student=$!
  wait "$teacher" "$student" || true
  echo "$out"
  exit 0
fi

seconds=${LECTERN_CLASS_SECONDS:-14}
# The student starts a second after the teacher and stops first, so the stream is there for
# its whole run; both screenshots are taken while the video plays.
XDG_STATE_HOME="$out/teacher" "$host" --role teacher "${common[@]}" --geometry 960x700 \
  --xvfb-screen 1280x800x24 --traffic-log "$out/teacher/traffic.jsonl" --report "$out/teacher/report.txt" \
  --screenshot "$out/teacher.png" --screenshot-delay $((seconds - 3)) --quit-after $((seconds + 3)) \
  >"$out/teacher/host.log" 2>&1 &
teacher=$!
sleep 1
XDG_STATE_HOME="$out/student" "$host" --role student "${common[@]}" --geometry 960x700 \
  --xvfb-screen 1280x800x24 --traffic-log "$out/student/traffic.jsonl" --report "$out/student/report.txt" \
  --screenshot "$out/student.png" --screenshot-delay $((seconds - 4)) --quit-after "$seconds" \
  >"$out/student/host.log" 2>&1 &
student=$!
status=0
wait "$student" || status=$?
wait "$teacher" || status=$?

{
  echo "Lectern class on loopback, $CAMLET_STREAM_ADDRESS, $(date -Is)"
  echo
  echo "== teacher"
  cat "$out/teacher/report.txt" 2>/dev/null || echo "no report (host.log in $out/teacher)"
  echo
  echo "== student"
  cat "$out/student/report.txt" 2>/dev/null || echo "no report (host.log in $out/student)"
} >"$out/report.txt"

ok=1
[ "$status" -eq 0 ] || ok=0
grep -q '^moving video: yes' "$out/student/report.txt" 2>/dev/null || ok=0
# The teacher's window shows its own camera too: the test pattern must be in both screenshots.
grep -q '^moving video: yes' "$out/teacher/report.txt" 2>/dev/null || ok=0
video=$(sed -n 's/^latency capture-to-painted: .* over \([0-9.]*\) s of video.*/\1/p' "$out/student/report.txt" 2>/dev/null)
awk -v s="${video:-0}" 'BEGIN { exit !(s >= 5) }' || ok=0
[ -s "$out/teacher.png" ] && [ -s "$out/student.png" ] || ok=0
if [ "$ok" -eq 1 ]; then
  echo "result: the student showed the teacher's moving video" >>"$out/report.txt"
else
  echo "result: FAILED: the student did not show the teacher's moving video for 5 s (see the host.log files)" >>"$out/report.txt"
fi
cat "$out/report.txt"
echo "$out"
[ "$ok" -eq 1 ]
