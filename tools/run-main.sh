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
#
# LECTERN_CLASS_MODE=webrtc runs the class through a Janus SFU instead (the engine's webrtc mode):
# as root, the script moves into a network namespace of its own, starts Janus there through
# deploy/janus/run.sh on a veth, makes the class's room, pin and tokens with class-admin.py and
# gives the teacher and the student their own. The report's first line names the mode.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

mode=${LECTERN_CLASS_MODE:-rtsp}
case "$mode" in rtsp | webrtc) ;; *) echo "run-main.sh: LECTERN_CLASS_MODE is rtsp or webrtc" >&2; exit 2 ;; esac
if [ "$mode" = webrtc ] && [ -z "${LECTERN_CLASS_NETNS:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "run-main.sh: the webrtc class runs in a network namespace of its own: run it as root" >&2; exit 2; }
  # The namespace goes with the last process in it; nothing of the class is seen outside.
  exec unshare -n env LECTERN_CLASS_NETNS=1 bash "$0" "$@"
fi

host=build/default/host/lectern-host
out="$root/build/class-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out/teacher" "$out/student"
port=${LECTERN_CLASS_PORT:-$((20000 + RANDOM % 20000))}
export CAMLET_STREAM_ADDRESS="rtsp://127.0.0.1:$port/lectern"
# Each side keeps its own per-user folder (the plug-in's log/camera.log lies in it).
common=(--stream "$CAMLET_STREAM_ADDRESS")
where="on loopback, $CAMLET_STREAM_ADDRESS"
teacher_env=() student_env=()
if [ "$mode" = webrtc ]; then
  # Janus gathers no ICE candidates on loopback: a veth of the namespace carries the media.
  ip link set lo up
  ip link add wv0 type veth peer name wv1
  ip addr add 10.200.0.1/24 dev wv0
  ip link set wv0 up
  ip link set wv1 up
  deploy/janus/run.sh secrets "$out/janus-secrets"
  deploy/janus/run.sh origin --secrets "$out/janus-secrets" --dir "$out/janus" --media-iface wv0 \
    --media-ip 10.200.0.1 >"$out/janus.log" 2>&1 &
  janus=$!
  trap 'kill "$janus" 2>/dev/null || true' EXIT
  for _ in $(seq 75); do
    curl -s -m 1 -d '{"janus":"info","transaction":"t"}' http://127.0.0.1:8088/janus | grep -q server_info && break
    sleep 0.2
  done
  deploy/janus/class-admin.py create --server "$out/janus" --secrets "$out/janus-secrets" --room 1234 \
    --students 1 --temporary --out "$out/class.txt" >/dev/null
  value() { sed -n "s/^$1=//p" "$out/class.txt"; }
  export CAMLET_PUBLISH_MODE=webrtc CAMLET_WEBRTC_URL=ws://127.0.0.1:8188 CAMLET_WEBRTC_ROOM=1234
  CAMLET_WEBRTC_PIN=$(value pin)
  export CAMLET_WEBRTC_PIN
  teacher_env=("CAMLET_WEBRTC_TOKEN=$(value teacher_token)" "CAMLET_WEBRTC_ROOM_SECRET=$(value room_secret)")
  student_env=("CAMLET_WEBRTC_TOKEN=$(value student_token_1)")
  where="through the Janus SFU (webrtc mode, room 1234, ws://127.0.0.1:8188) in a network namespace of its own"
fi

if [ -n "${DISPLAY:-}" ]; then
  env "${teacher_env[@]}" XDG_STATE_HOME="$out/teacher" "$host" --role teacher "${common[@]}" --geometry 960x700+0+0 \
    --traffic-log "$out/teacher/traffic.jsonl" &
  teacher=$!
  sleep 1
  env "${student_env[@]}" XDG_STATE_HOME="$out/student" "$host" --role student "${common[@]}" --geometry 960x700+970+0 \
    --traffic-log "$out/student/traffic.jsonl" &
  student=$!
  wait "$teacher" "$student" || true
  echo "$out"
  exit 0
fi

seconds=${LECTERN_CLASS_SECONDS:-14}
# The student starts a second after the teacher and stops first, so the stream is there for
# its whole run; both screenshots are taken while the video plays.
env "${teacher_env[@]}" XDG_STATE_HOME="$out/teacher" "$host" --role teacher "${common[@]}" --geometry 960x700 \
  --xvfb-screen 1280x800x24 --traffic-log "$out/teacher/traffic.jsonl" --report "$out/teacher/report.txt" \
  --screenshot "$out/teacher.png" --screenshot-delay $((seconds - 3)) --quit-after $((seconds + 3)) \
  >"$out/teacher/host.log" 2>&1 &
teacher=$!
sleep 1
env "${student_env[@]}" XDG_STATE_HOME="$out/student" "$host" --role student "${common[@]}" --geometry 960x700 \
  --xvfb-screen 1280x800x24 --traffic-log "$out/student/traffic.jsonl" --report "$out/student/report.txt" \
  --screenshot "$out/student.png" --screenshot-delay $((seconds - 4)) --quit-after "$seconds" \
  >"$out/student/host.log" 2>&1 &
student=$!
status=0
wait "$student" || status=$?
wait "$teacher" || status=$?

{
  echo "Lectern class $where, $(date -Is)"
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
