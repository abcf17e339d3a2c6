#!/usr/bin/env bash
# The lab's goals against a matrix (bench/bench_netlab.sh's matrix.txt, or any file of cell.sh
# lines), as a Markdown table: goal, cell, the figures it is judged on, and "met", "NOT MET" or
# "not run". Where a cell ran more than once, its last line counts.
#
#   tools/netlab/goals.sh MATRIX.txt
set -euo pipefail
matrix=$1
[ -r "$matrix" ] || { echo "goals.sh: cannot read $matrix" >&2; exit 2; }
awk '
    # One cell line: "net MODE CONDITION: fps F, p50 A ms, ...".
    $1 == "net" {
        cell = $2 " " substr($3, 1, length($3) - 1)
        line[cell] = $0
    }
    # The number after a label in a cell line, or the fallback where there is none.
    function figure(cell, label, fallback,    s) {
        if (!(cell in line)) return fallback
        s = line[cell]
        if (!match(s, label " [+]?[0-9.]+")) return fallback
        s = substr(s, RSTART + length(label) + 1, RLENGTH - length(label) - 1)
        sub(/^[+]/, "", s)
        return s + 0
    }
    function fps(c) { return figure(c, "fps", -1) }
    function intact(c) { return figure(c, "intact", -1) }
    function longest(c) { return figure(c, "longest", 1e9) }
    function p50(c) { return figure(c, "p50", 1e9) }
    function recovered(c) { return figure(c, "recovered", 1e9) }
    function first(c) { return figure(c, "first picture", 1e9) }
    function during(c) { return figure(c, "over the impairment", 1e9) }
    # When the first status came in an outage: "status 301 4.5 s into the outage".
    function told(c,    s) {
        if (!(c in line) || !match(line[c], "status [0-9]+ [0-9.]+ s into")) return ""
        s = substr(line[c], RSTART, RLENGTH)
        split(s, parts, " ")
        return parts[3]
    }
    function row(goal, c, shown, ok) {
        if (!(c in line)) { printf "| %s | %s | - | not run |\n", goal, c; return }
        if (line[c] ~ /no frame painted/) { shown = "no frame painted"; ok = 0 }
        printf "| %s | %s | %s | %s |\n", goal, c, shown, ok ? "met" : "**NOT MET**"
    }
    function loss(goal, c, minFps, minIntact, noFreeze) {
        row(goal, c, sprintf("%.1f fps, intact %s %%, longest freeze %d ms", fps(c), intact(c), longest(c)),
            fps(c) >= minFps && intact(c) >= minIntact && (!noFreeze || longest(c) <= 300))
    }
    function back(goal, c, bound) {
        row(goal, c, "recovered " (recovered(c) < 1e9 ? recovered(c) " s" : "never"), recovered(c) <= bound)
    }
    END {
        print "| goal | cell | figures | |"
        print "|---|---|---|---|"
        loss("1 % loss: >= 29 fps, intact >= 99 %, no freeze over 300 ms", "udp loss1", 29, 99, 1)
        loss("40 +- 10 ms + 2 % loss: >= 27 fps, intact >= 99 %, no freeze over 300 ms", "udp delay40loss2", 27, 99, 1)
        loss("5 % loss: >= 25 fps, intact >= 98 %", "udp loss5", 25, 98, 0)
        n = split("udp tcp push webrtc", modes, " ")
        for (i = 1; i <= n; i++) back("3 s outage: live within 1.5 s of the restore", modes[i] " outage3", 1.5)
        row("RTSP over TCP, UDP blocked: first picture <= 1.5 s", "tcp clean", "first picture " first("tcp clean") " s",
            first("tcp clean") <= 1.5)
        if ("udp clean" in line)
            row("RTSP over TCP: clean p50 within 5 ms of UDP", "tcp clean",
                sprintf("p50 %d ms, UDP %d ms", p50("tcp clean"), p50("udp clean")), p50("tcp clean") - p50("udp clean") <= 5)
        else row("RTSP over TCP: clean p50 within 5 ms of UDP", "udp clean")
        n = split("udp tcp webrtc", modes, " ")
        for (i = 1; i <= n; i++) {
            c = modes[i] " vanish"
            row("another viewer vanishes: healthy viewer longest freeze <= 300 ms, teacher RSS < +5 MB over it", c,
                sprintf("longest freeze %d ms, teacher RSS %s", longest(c), during(c) < 1e9 ? "+" during(c) " MB" : "-"),
                longest(c) <= 300 && during(c) < 5)
        }
        c = "push outage20"
        row("push, 20 s outage: a status within 5 s, live within 2 s of the restore", c,
            (told(c) != "" ? "status " told(c) " s into it" : "no status") ", recovered " \
                (recovered(c) < 1e9 ? recovered(c) " s" : "never"),
            told(c) != "" && told(c) + 0 <= 5 && recovered(c) <= 2)
        n = split("loss5down loss5up loss5pub", conditions, " ")
        for (i = 1; i <= n; i++) loss("webrtc, 5 % loss one way: >= 27 fps, intact >= 99 %", "webrtc " conditions[i], 27, 99, 0)
        loss("webrtc, 40 +- 10 ms + 2 % loss: >= 27 fps", "webrtc delay40loss2", 27, 0, 0)
        back("webrtc, 3 s outage: live within 1 s", "webrtc outage3", 1)
    }' "$matrix"
