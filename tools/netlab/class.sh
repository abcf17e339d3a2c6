#!/usr/bin/env bash
# One class across the network lab: a teacher lectern-host in one namespace, one or more student
# lectern-hosts in others, each headless on its own Xvfb, with the student's link impaired as the
# condition says. Needs root.
#
#   tools/netlab/class.sh OUTDIR MODE CONDITION [SECONDS]
#
# MODE: udp (RTSP, UDP allowed), tcp (RTSP with UDP blocked on the student's link), auto, the same
# as udp with CAMLET_TRANSPORT unset, push (the teacher pushes to an nginx origin and the student
# plays from an edge, both in a server namespace of their own), webrtc (the teacher publishes to a
# Janus VideoRoom in a server namespace of its own, deploy/janus/run.sh, and the student
# subscribes through it; the room and tokens come from deploy/janus/class-admin.py).
# CONDITION: clean, loss1, loss5, loss5down (teacher to student only), loss5up (student to teacher
# only), loss5pub (everything the teacher sends), delay40 (40 +- 10 ms each way), delay40loss2,
# outageN (the student's link cut for N s, 5 s into its run), looks (each connection's first
# request lost, and from 7 s on every new one: the stream's looks fail while the subscription's
# own connection stays up), vanish (a second viewer whose link is cut for good 7 s into the run;
# the first student is the healthy one; over RTSP it plays over TCP).
#
# Which link a condition impairs: every condition but loss5pub impairs the student's own link, and
# "down" is what reaches the student. In udp, tcp and auto modes that link is the one to the
# teacher, so it carries the media and the stream's looks. In push mode it is the link to the
# server namespace (the student's RTMP from the edge and its looks); in webrtc mode it is also the
# link to the server namespace: the SFU's media to the student (down), the student's RTCP
# feedback, retransmission and key-frame requests (up), and its signalling WebSocket (both).
# loss5pub impairs the teacher's link instead: 5 % of what the teacher sends is lost (in push
# and webrtc modes its upload to the server, in the RTSP modes the student's media).
#
# OUTDIR gets, per host, report.txt, frames.txt (lectern-host --frame-log), host.log and the
# engine's camera log; events.txt holds the impairment's window in ms of the real-time clock
# ("impair START END"), the student's start and end ("start MS", "end MS"), the round trip
# measured before the class ("rtt MS"), the teacher's resident memory ("rss MS KB", once a
# second) and a host that did not quit ("hung teacher", "hung viewer").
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
case $mode in push | webrtc) hosts=(teacher server student) ;; esac
[ "$condition" = vanish ] && hosts+=(viewer)
netlab_up "${hosts[@]}"

now_ms() { date +%s%3N; }
teacher_addr=$(netlab_addr teacher)
export CAMLET_STREAM_ADDRESS="rtsp://$teacher_addr:8554/lectern"
export CAMLET_RTSP_USER=lab
export CAMLET_RTSP_PASSWORD=lab-$$-secret
: >"$out/events.txt"
# Settings only one host gets (its own token in webrtc mode).
teacher_env=() student_env=() viewer_env=()

case $mode in
udp) export CAMLET_TRANSPORT=${CAMLET_TRANSPORT:-udp} ;;
tcp) ;;
auto) unset CAMLET_TRANSPORT ;;
push)
    server_addr=$(netlab_addr server)
    printf 'class1 lab-publish-%s lab-play-%s\n' $$ $$ >"$out/keys.txt"
    mkdir -p "$out/origin" "$out/edge"
    # The origin and the edge run as nobody, as a deployment would: ports above 1024 need no root.
    chown nobody: "$out/origin" "$out/edge" "$out/keys.txt"
    netlab_spawn server setpriv --reuid=nobody --regid=nogroup --clear-groups \
        bash "$root/deploy/nginx/run.sh" origin --keys "$out/keys.txt" \
        --listen "$server_addr:1935" --auth-port 8935 --allow-play "$server_addr" --dir "$out/origin" \
        >"$out/origin.log" 2>&1
    netlab_spawn server setpriv --reuid=nobody --regid=nogroup --clear-groups \
        bash "$root/deploy/nginx/run.sh" edge --keys "$out/keys.txt" \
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
webrtc)
    # Janus runs as nobody in the server namespace, on the lab's address: ICE needs an interface
    # of its own (it gathers nothing on loopback), named in ice_enforce_list by --media-iface.
    server_addr=$(netlab_addr server)
    mkdir -p "$out/janus"
    bash "$root/deploy/janus/run.sh" secrets "$out/janus-secrets"
    chown nobody: "$out/janus" "$out/janus-secrets"
    netlab_spawn server setpriv --reuid=nobody --regid=nogroup --clear-groups \
        bash "$root/deploy/janus/run.sh" origin --secrets "$out/janus-secrets" --dir "$out/janus" \
        --listen "$server_addr" --media-iface "$(netlab_dev server)" --media-ip "$server_addr" \
        >"$out/janus.log" 2>&1
    up=0
    for _ in $(seq 100); do
        if netlab_exec server curl -s -m 1 -d '{"janus":"info","transaction":"t"}' \
            "http://$server_addr:8088/janus" 2>/dev/null | grep -q server_info; then
            up=1
            break
        fi
        sleep 0.1
    done
    [ "$up" = 1 ] || { echo "class.sh: Janus did not come up; see $out/janus.log" >&2; exit 1; }
    # The admin API listens on the server namespace's loopback only.
    netlab_exec server python3 "$root/deploy/janus/class-admin.py" create --server "$out/janus" \
        --secrets "$out/janus-secrets" --room 1234 --students 2 --temporary --out "$out/class.txt" >/dev/null
    class_value() { sed -n "s/^$1=//p" "$out/class.txt"; }
    export CAMLET_PUBLISH_MODE=webrtc CAMLET_WEBRTC_URL="ws://$server_addr:8188" CAMLET_WEBRTC_ROOM=1234
    CAMLET_WEBRTC_PIN=$(class_value pin)
    export CAMLET_WEBRTC_PIN
    teacher_env=("CAMLET_WEBRTC_TOKEN=$(class_value teacher_token)" "CAMLET_WEBRTC_ROOM_SECRET=$(class_value room_secret)")
    student_env=("CAMLET_WEBRTC_TOKEN=$(class_value student_token_1)")
    viewer_env=("CAMLET_WEBRTC_TOKEN=$(class_value student_token_2)")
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
loss5pub) netlab_loss teacher 5 out ;;
delay40) netlab_delay student 40+10 ;;
delay40loss2) netlab_delay student 40+10 && netlab_loss student 2 ;;
*) echo "class.sh: unknown condition $condition" >&2; exit 2 ;;
esac
# The student's round trip to whom it plays from.
rtt=$(netlab_exec student ping -c 5 -i 0.2 -q "${server_addr:-$teacher_addr}" | sed -n 's|.*= [0-9.]*/\([0-9.]*\)/.*|\1|p')
echo "rtt ${rtt:-none}" >>"$out/events.txt"
echo "capture ${CAMLET_CAPTURE_WIDTH:-1280} ${CAMLET_CAPTURE_HEIGHT:-720}" >>"$out/events.txt"

# An older build (figures "before") may not keep frame pictures.
pictures=()
"$host" --help 2>/dev/null | grep -q -- --frame-pictures && pictures=(--frame-pictures)
run_host() {
    local name=$1 role=$2 length=$3
    shift 3
    # Frame pictures (14 KB a painted frame, kept in memory until the end) only where intact is
    # measured: in the teacher they would be most of its memory's growth, 0.4 MB/s at 30 fps.
    local keep=()
    [ "$role" = student ] && keep=(${pictures[@]+"${pictures[@]}" "$out/$name/pictures.bin"})
    mkdir -p "$out/$name"
    netlab_spawn "$name" env XDG_STATE_HOME="$out/$name" CAMLET_LOG_FILE="$out/$name/camera.log" "$@" \
        "$host" --role "$role" --stream "$CAMLET_STREAM_ADDRESS" --geometry 960x700 \
        --xvfb-screen 1280x800x24 --report "$out/$name/report.txt" --frame-log "$out/$name/frames.txt" \
        ${keep[@]+"${keep[@]}"} --quit-after "$length" >"$out/$name/host.log" 2>&1
}

run_host teacher teacher $((seconds + 4)) ${teacher_env[@]+"${teacher_env[@]}"}
teacher_pid=${NETLAB_PIDS[-1]}
sleep 1
student_start=$(now_ms)
echo "start $student_start" >>"$out/events.txt"
run_host student student "$seconds" ${student_env[@]+"${student_env[@]}"}
student_pid=${NETLAB_PIDS[-1]}
viewer_pid=""
if [ "$condition" = vanish ]; then
    # Over RTSP the vanishing viewer plays over TCP, the transport whose dead socket can hold the
    # others up; through a server it plays as any student does.
    case $mode in
    push | webrtc) run_host viewer student "$seconds" ${viewer_env[@]+"${viewer_env[@]}"} ;;
    *)
        netlab_block_udp viewer
        run_host viewer student "$seconds" CAMLET_TRANSPORT=tcp
        ;;
    esac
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
# The student quits after its SECONDS; counted from its start, so that an outage's sleeps above
# are not added twice.
for _ in $(seq $(((seconds + 20) * 10))); do
    kill -0 "$student_pid" 2>/dev/null || break
    (($(now_ms) > student_start + (seconds + 20) * 1000)) && break
    sleep 0.1
done
if kill -0 "$student_pid" 2>/dev/null; then
    echo "hung student" >>"$out/events.txt"
    kill -KILL "$student_pid" 2>/dev/null
fi
wait "$student_pid" || status=$?
# The run ends when the student quits, not when its process is gone: a host whose stream check is
# still waiting on a lost connection request takes up to that check's timeout to exit, and that
# time is not a freeze of its video.
end=$(now_ms)
((end > student_start + seconds * 1000)) && end=$((student_start + seconds * 1000))
echo "end $end" >>"$out/events.txt"
# A host that has not quit GRACE s after it should have is hung (the teacher's engine has been
# seen waiting forever on its RTSP server as it stopped): recorded as "hung NAME", then killed, so
# that one hung host costs a cell and not the rest of a matrix.
stop_host() {
    local pid=$1 name=$2 grace=$3 _
    for _ in $(seq $((grace * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "hung $name" >>"$out/events.txt"
        kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" || true
}
if [ -n "$viewer_pid" ]; then
    kill -TERM "$viewer_pid" 2>/dev/null
    stop_host "$viewer_pid" viewer 10
fi
# The teacher quits 3 s after the student by itself.
stop_host "$teacher_pid" teacher 15
exit "$status"
