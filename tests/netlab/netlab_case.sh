#!/usr/bin/env bash
# One class across the network lab, then what the student saw checked against generous bounds.
#   netlab_case.sh CASE LECTERN_HOST OUTDIR
# loss5:   5 % loss both ways for the whole class; the student keeps playing: no 301, one
#          subscription from start to end, no freeze of 8 s.
# outage3: the student's link cut for 3 s; live video (younger than 100 ms) on screen within
#          5 s of the restore.
# looks:   each connection's first request lost, from 7 s on every new one; the student finds
#          the stream, then plays on while its looks fail: no 301, one subscription.
# push_outage: push mode (nginx origin and edge), the student's link to them cut for 7 s; the
#          student is told its stream is gone (301) during the cut, and live video (younger than
#          100 ms) is on screen within 5 s of the restore.
# vanish:  a second viewer over TCP whose link is cut for good; the healthy student never
#          freezes for a second and the teacher's memory grows by less than 20 MB.
set -uo pipefail
case=$1
export LECTERN_HOST=$2
out=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "netlab: needs root for network namespaces; skipped"; exit 77; }
# 360p keeps three engines and their Xvfbs within two cores.
export CAMLET_CAPTURE_WIDTH=640 CAMLET_CAPTURE_HEIGHT=360
rm -rf "$out"
# Under 5 % loss a single failed look used to end the subscription: a longer class gives it the
# chance to.
seconds=14
mode=auto condition=$case
case $case in
loss5) seconds=20 ;;
# A dead RTMP link shows only as silence: the cut is long enough for the engine to notice it,
# and the class long enough after it for a new subscription to play.
push_outage) mode=push condition=outage7 seconds=18 ;;
esac
bash "$root/tools/netlab/class.sh" "$out" "$mode" "$condition" "$seconds" >"$out.log" 2>&1
status=$?
line=$(bash "$root/tools/netlab/cell.sh" "$out" "$mode" "$condition")
echo "$line"
echo "student: $(grep '^statuses' "$out/student/report.txt" 2>/dev/null)"
[ "$status" -eq 0 ] || { echo "FAIL: the class did not run (status $status; see $out.log)"; exit 1; }

fail=0
figure() { echo "$line" | sed -n "s/.*$1 \([0-9.a-z-]*\).*/\1/p"; }
longest=$(echo "$line" | sed -n 's/.*longest \([0-9]*\) ms.*/\1/p')
recovered=$(figure recovered)
growth=$(echo "$line" | sed -n 's/.*RSS +\([0-9.-]*\) MB.*/\1/p')
statuses=$(grep '^statuses' "$out/student/report.txt")

case $case in
loss5)
    # One subscription plays the whole class: no 301 and nothing after its 406.
    if echo "$statuses" | grep -q ' 301@'; then echo "FAIL: the student saw 301 under 5 % loss"; fail=1; fi
    if ! echo "$statuses" | grep -Eq ' 406@[0-9.]+s$'; then
        echo "FAIL: the subscription did not play on to the end"
        fail=1
    fi
    frames=$(wc -l <"$out/student/frames.txt" 2>/dev/null || echo 0)
    [ "$frames" -ge 20 ] || { echo "FAIL: $frames frames painted"; fail=1; }
    # Until the server repairs loss, a freeze lasts until a key frame arrives whole.
    [ -n "$longest" ] && [ "$longest" -lt 8000 ] || { echo "FAIL: a freeze of ${longest:-?} ms"; fail=1; }
    ;;
looks)
    # Each connection's first request lost, then every new one: the student finds the stream
    # anyway and plays on through failing looks.
    if echo "$statuses" | grep -q ' 301@'; then echo "FAIL: the student saw 301 while its video arrived"; fail=1; fi
    if ! echo "$statuses" | grep -Eq '^statuses: 402@[0-9.]+s 300@[0-9.]+s 402@[0-9.]+s 406@[0-9.]+s$'; then
        echo "FAIL: not one subscription playing from discovery to the end"
        fail=1
    fi
    [ -n "$longest" ] && [ "$longest" -lt 1500 ] || { echo "FAIL: a freeze of ${longest:-?} ms"; fail=1; }
    ;;
outage3 | push_outage)
    awk -v r="$recovered" 'BEGIN { exit !(r != "never" && r != "" && r + 0 <= 5) }' \
        || { echo "FAIL: no live video within 5 s of the restore (recovered: $recovered)"; fail=1; }
    if [ "$case" = push_outage ]; then
        # A 301 between the cut and the restore, in ms of the real-time clock (statuses are in s
        # of the student's run, which began at "start").
        read -r _ cut restore < <(grep '^impair ' "$out/events.txt")
        begun=$(sed -n 's/^start //p' "$out/events.txt")
        echo "$statuses" | tr ' ' '\n' | sed -n 's/^301@\([0-9.]*\)s$/\1/p' \
            | awk -v b="$begun" -v c="$cut" -v r="$restore" '{ t = b + 1000 * $1; if (t >= c && t <= r) told = 1 } END { exit !told }' \
            || { echo "FAIL: no 301 during the 7 s cut"; fail=1; }
    fi
    ;;
vanish)
    [ -n "$longest" ] && [ "$longest" -lt 1000 ] || { echo "FAIL: the healthy viewer froze for ${longest:-?} ms"; fail=1; }
    awk -v g="$growth" 'BEGIN { exit !(g != "-" && g + 0 < 20) }' \
        || { echo "FAIL: the teacher's memory grew by $growth MB"; fail=1; }
    ;;
*) echo "unknown case $case"; exit 2 ;;
esac
[ "$fail" -eq 0 ] && echo "PASS"
exit "$fail"
