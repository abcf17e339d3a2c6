#!/usr/bin/env bash
# The figures of one class run by class.sh, as one line:
#   net MODE CONDITION: fps F, p50 A ms, p95 B ms, freezes N (longest L ms), recovered R s, ...
# A freeze is a gap over 300 ms between painted frames (the end of the run counts as a frame);
# intact is the share of painted frames that match the test pattern drawn again from their stamps
# (netlab_intact of the build, NETLAB_INTACT; "n/a" without it); recovered is the time from the
# end of the impairment to the first frame younger than 100 ms.
# The first picture's time from the stream's discovery (status 300, when subscribing begins), the
# teacher's memory growth and the round trip follow. The teacher's memory is given twice: "teacher
# RSS +X MB" is the largest growth over the run from its value 2 s in, start-up and warm-up
# included (the lab tests read it); "+Y MB over the impairment" is the largest growth from the
# last value before the impairment began (steady state) to the end of the run, the figure that
# says what an outage or a vanished viewer costs ("-" where the condition has no window).
#
#   tools/netlab/cell.sh OUTDIR MODE CONDITION [HOST]      (HOST: student by default)
set -euo pipefail
out=$1
mode=$2
condition=$3
who=${4:-student}
root=$(cd "$(dirname "$0")/../.." && pwd)
checker=${NETLAB_INTACT:-$root/build/default/bench/netlab_intact}
intact=n/a
if [ -x "$checker" ] && [ -s "$out/$who/pictures.bin" ]; then
    read -r _ width height < <(grep '^capture ' "$out/events.txt")
    intact=$("$checker" "$out/$who/frames.txt" "$out/$who/pictures.bin" "$width" "$height" | awk '{ print $2 }')
fi
# When the stream was found (the first status 300), in seconds of the host's run.
found=$(grep -o '300@[0-9.]*' "$out/$who/report.txt" 2>/dev/null | head -1 | cut -d@ -f2)
statuses=$(sed -n 's/^statuses: //p' "$out/$who/report.txt" 2>/dev/null)
awk -v mode="$mode" -v condition="$condition" -v intact="$intact" -v found="${found:-0}" -v statuses="$statuses" '
    FNR == 1 { file++ }
    file == 1 && $1 == "impair" { impairStart = $2; impairEnd = $3 }
    file == 1 && $1 == "end" { end = $2 }
    file == 1 && $1 == "start" { start = $2 }
    file == 1 && $1 == "rtt" { rtt = $2 }
    file == 1 && $1 == "rss" { rssAt[++rssN] = $2; rss[rssN] = $3 }
    file == 2 { at[++n] = $1; age[n] = $2 / 1000.0 }
    END {
        if (n == 0) {
            printf "net %s %s: no frame painted, rtt %s ms\n", mode, condition, rtt
            exit 0
        }
        if (!end || end < at[n]) end = at[n]
        seconds = (end - at[1]) / 1000.0
        freezes = 0; longest = 0
        for (i = 2; i <= n + 1; i++) {
            gap = (i <= n ? at[i] : end) - at[i - 1]
            if (gap > 300) freezes++
            if (gap > longest) longest = gap
        }
        for (i = 1; i <= n; i++) {
            v = age[i]
            for (j = i - 1; j >= 1 && sorted[j] > v; j--) sorted[j + 1] = sorted[j]
            sorted[j + 1] = v
        }
        p50 = sorted[int(0.5 * (n - 1) + 0.5) + 1]
        p95 = sorted[int(0.95 * (n - 1) + 0.5) + 1]
        recovered = "-"
        if (impairEnd && condition ~ /^outage/) {
            recovered = "never"
            for (i = 1; i <= n; i++)
                if (at[i] >= impairEnd && age[i] < 100) { recovered = sprintf("%.2f", (at[i] - impairEnd) / 1000.0); break }
        }
        # The first status the student got after the impairment began, and how soon.
        told = ""
        if (impairStart && condition ~ /^outage/) {
            told = "; no status during the outage"
            k = split(statuses, list, " ")
            for (i = 1; i <= k; i++) {
                split(list[i], parts, "@")
                t = start + 1000 * parts[2]
                if (t >= impairStart && t <= impairEnd) { told = sprintf("; status %s %.1f s into the outage", parts[1], (t - impairStart) / 1000.0); break }
            }
        }
        gone = 0
        k = split(statuses, list, " ")
        for (i = 1; i <= k; i++) if (list[i] ~ /^301@/) gone++
        # The teacher memory: the largest growth over the run from its value 2 s after start.
        growth = "-"
        if (rssN > 3) {
            base = rss[3]; top = base
            for (i = 3; i <= rssN; i++) if (rss[i] > top) top = rss[i]
            growth = sprintf("%.1f", (top - base) / 1024.0)
        }
        # Over the impairment: from the last value before it to the largest from then on.
        during = "-"
        if (impairStart && rssN > 1) {
            before = 0
            for (i = 1; i <= rssN; i++) if (rssAt[i] < impairStart) before = i
            if (before && before < rssN) {
                top = rss[before]
                for (i = before; i <= rssN; i++) if (rss[i] > top) top = rss[i]
                during = sprintf("+%.1f MB", (top - rss[before]) / 1024.0)
            }
        }
        printf "net %s %s: fps %.1f, p50 %.0f ms, p95 %.0f ms, freezes %d (longest %d ms), intact %s %%, recovered %s s; first picture %.1f s, 301 %d times, teacher RSS +%s MB, over the impairment %s, rtt %s ms%s\n", mode, condition, (seconds > 0 ? n / seconds : 0), p50, p95, freezes, longest, intact, recovered, (at[1] - start) / 1000.0 - found, gone, growth, during, rtt, told
    }' "$out/events.txt" "$out/$who/frames.txt"
