#!/usr/bin/env bash
# One class across the network lab: a teacher lectern-host in one namespace, one or more student
# lectern-hosts in others, each headless on its own Xvfb, with the student's link impaired as the
# condition says. Needs root.
#
#   tools/netlab/class.sh OUTDIR MODE CONDITION [SECONDS]
#
# MODE: udp (RTSP, UDP allowed), tcp (RTSP with UDP blocked on the student's link), auto, the same
# as udp with CAMLET_TRANSPORT unset, push (the teacher pushes to an nginx origin and the student
# plays from an edge, both in a server namespace of their own). CONDITION: clean, loss1, loss5, loss5down (teacher to
# student only), loss5up (student to teacher only), delay40 (40 +- 10 ms each way), delay40loss2,
# outageN (the student's link cut for N s, 5 s into its run), looks (each connection's first
# request lost, and from 7 s on every new one: the stream's looks fail while the subscription's
# own connection stays up), vanish (a second, TCP viewer whose
# link is cut for good 7 s into the run; the first student is the healthy one).
#
# OUTDIR gets, per host, report.txt, frames.txt (lectern-host --frame-log), host.log and the
# engine's camera log; events.txt holds the impairment's window in ms of the real-time clock
# ("impair START END"), the student's start and end ("start MS", "end MS"), the round trip
# measured before the class ("rtt MS") and the teacher's resident memory ("rss MS KB", once a
# second).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
mode=$2
condition=$3
seconds=${4:-15}
host=${LECTERN_HOST:-$root/build/default/host/lectern-host}
[ -x "$host" ] || { echo "class.sh: no $host; build the default preset" >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

# shellcheck source=netlab.sh
source "$root/tools/netlab/netlab.sh"
hosts=(teacher student)
[ "$mode" = push ] && hosts=(teacher server student)
[ "$condition" = vanish ] && hosts+=(viewer)
netlab_up "${hosts[@]}"

now_ms() { date +%s%3N; }
teacher_addr=$(netlab_addr teacher)
export CAMLET_STREAM_ADDRESS="rtsp://$teacher_addr:8554/lectern"
export CAMLET_RTSP_USER=lab
export CAMLET_RTSP_PASSWORD=lab-$$-secret
: >"$out/events.txt"

case $mode in
udp) export CAMLET_TRANSPORT=${CAMLET_TRANSPORT:-udp} ;;
tcp) ;;
auto) unset CAMLET_TRANSPORT ;;
push)
    server_addr=$(netlab_addr server)
    printf 'class1 lab-publish-%s lab-play-%s\n' $$ $$ >"$out/keys.txt"
    mkdir -p "$out/origin" "$out/edge"
    netlab_spawn server bash "$root/deploy/nginx/run.sh" origin --keys "$out/keys.txt" \
        --listen "$server_addr:1935" --auth-port 8935 --allow-play "$server_addr" --dir "$out/origin" \
        >"$out/origin.log" 2>&1
    netlab_spawn server bash "$root/deploy/nginx/run.sh" edge --keys "$out/keys.txt" \
        --listen "$server_addr:1936" --auth-port 8936 --origin "rtmp://$server_addr:1935/live" \
        --dir "$out/edge" >"$out/edge.log" 2>&1
    export CAMLET_PUBLISH_MODE=push CAMLET_PUSH_URL="rtmp://$server_addr:1935/live/class1" \
        CAMLET_PULL_URL="rtmp://$server_addr:1936/live/class1" CAMLET_PUBLISH_KEY=lab-publish-$$ \
        CAMLET_PLAY_KEY=lab-play-$$
    for _ in $(seq 50); do
        netlab_exec server bash -c "exec 3<>/dev/tcp/$server_addr/1936" 2>/dev/null && break
        sleep 0.1
    done
    ;;
*) echo "class.sh: unknown mode $mode" >&2; exit 2 ;;
esac
[ "$mode" = tcp ] && netlab_block_udp student
case $condition in
clean | outage[0-9]* | vanish) ;;
looks) netlab_syn student first ;;
loss1) netlab_loss student 1 ;;
loss5) netlab_loss student 5 ;;
loss5down) netlab_loss student 5 in ;;
loss5up) netlab_loss student 5 out ;;
delay40) netlab_delay student 40+10 ;;
delay40loss2) netlab_delay student 40+10 && netlab_loss student 2 ;;
*) echo "class.sh: unknown condition $condition" >&2; exit 2 ;;
esac
rtt=$(netlab_exec student ping -c 5 -i 0.2 -q "$teacher_addr" | sed -n 's|.*= [0-9.]*/\([0-9.]*\)/.*|\1|p')
echo "rtt ${rtt:-none}" >>"$out/events.txt"
echo "capture ${CAMLET_CAPTURE_WIDTH:-1280} ${CAMLET_CAPTURE_HEIGHT:-720}" >>"$out/events.txt"

# An older build (figures "before") may not keep frame pictures.
pictures=()
"$host" --help 2>/dev/null | grep -q -- --frame-pictures && pictures=(--frame-pictures)
run_host() {
    local name=$1 role=$2 length=$3
    shift 3
    mkdir -p "$out/$name"
    netlab_spawn "$name" env XDG_STATE_HOME="$out/$name" CAMLET_LOG_FILE="$out/$name/camera.log" "$@" \
        "$host" --role "$role" --stream "$CAMLET_STREAM_ADDRESS" --geometry 960x700 \
        --xvfb-screen 1280x800x24 --report "$out/$name/report.txt" --frame-log "$out/$name/frames.txt" \
        ${pictures[@]+"${pictures[@]}" "$out/$name/pictures.bin"} \
        --quit-after "$length" >"$out/$name/host.log" 2>&1
}

run_host teacher teacher $((seconds + 4))
teacher_pid=${NETLAB_PIDS[-1]}
sleep 1
student_start=$(now_ms)
echo "start $student_start" >>"$out/events.txt"
run_host student student "$seconds"
student_pid=${NETLAB_PIDS[-1]}
viewer_pid=""
if [ "$condition" = vanish ]; then
    # The vanishing viewer plays over TCP, the transport whose dead socket can hold the others up.
    netlab_block_udp viewer
    run_host viewer student "$seconds" CAMLET_TRANSPORT=tcp
    viewer_pid=${NETLAB_PIDS[-1]}
fi

# The teacher's memory once a second, beside the impairments (ip netns exec and env exec the
# host, so the pid is the host's).
(
    while kill -0 "$teacher_pid" 2>/dev/null; do
        rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$teacher_pid/status" 2>/dev/null)
        echo "rss $(now_ms) ${rss:-0}" >>"$out/events.txt"
        sleep 1
    done
) &
NETLAB_PIDS+=($!)

case $condition in
outage*)
    sleep 5
    start=$(now_ms)
    netlab_block student
    sleep "${condition#outage}"
    netlab_clear student
    echo "impair $start $(now_ms)" >>"$out/events.txt"
    ;;
looks)
    # The stream's looks fail from now on, while the subscription's own connection stays up.
    sleep 7
    netlab_syn student all
    echo "impair $(now_ms) $(($(now_ms) + seconds * 1000))" >>"$out/events.txt"
    ;;
vanish)
    # Late enough that the viewer plays, also where it waits 5 s for UDP first.
    sleep 7
    start=$(now_ms)
    netlab_block viewer
    echo "impair $start $((start + seconds * 1000))" >>"$out/events.txt"
    ;;
esac

status=0
wait "$student_pid" || status=$?
# The run ends when the student quits, not when its process is gone: a host whose stream check is
# still waiting on a lost connection request takes up to that check's timeout to exit, and that
# time is not a freeze of its video.
end=$(now_ms)
((end > student_start + seconds * 1000)) && end=$((student_start + seconds * 1000))
echo "end $end" >>"$out/events.txt"
[ -n "$viewer_pid" ] && { kill -TERM "$viewer_pid" 2>/dev/null; wait "$viewer_pid" || true; }
wait "$teacher_pid" || true
exit "$status"
