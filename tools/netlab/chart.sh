#!/usr/bin/env bash
# One lab cell as a picture: each painted frame's latency (points) and the frames painted per
# second (line) over the run, the impairment's window shaded, the cell's line as the title.
#   tools/netlab/chart.sh CELLDIR TITLE OUT.png [HOST]
set -euo pipefail
cell=$1
title=$2
png=$3
who=${4:-student}
frames="$cell/$who/frames.txt"
[ -s "$frames" ] || { echo "chart.sh: no frames in $frames" >&2; exit 1; }
start=$(sed -n 's/^start //p' "$cell/events.txt")
start=${start:-$(head -1 "$frames" | cut -d' ' -f1)}
read -r _ from to < <(grep '^impair ' "$cell/events.txt" || echo "impair 0 0")
end=$(sed -n 's/^end //p' "$cell/events.txt")
end=${end:-$(tail -1 "$frames" | cut -d' ' -f1)}
data=$(mktemp)
rate=$(mktemp)
trap 'rm -f "$data" "$rate"' EXIT
awk -v s="$start" '{ printf "%.3f %.1f\n", ($1 - s) / 1000.0, $2 / 1000.0 }' "$frames" >"$data"
awk '{ n[int($1)]++; last = int($1) } NR == 1 { first = int($1) } END { for (t = first; t <= last; t++) print t, n[t] + 0 }' "$data" >"$rate"
shade=""
if [ "$from" != 0 ]; then
    shade="set object 1 rect from $(( (from - start) ))/1000.0, graph 0 to $(( (to - start) ))/1000.0, graph 1 fillcolor rgb '#f4c7c3' fillstyle solid 0.5 noborder behind"
fi
gnuplot <<GP
set terminal pngcairo size 1100,420 font ",9"
set output "$png"
set title "$(echo "$title" | sed 's/"/'"'"'/g; s/; /\\n/')" noenhanced
set xlabel "seconds since the student started"
set ylabel "latency capture-to-painted (ms)"
set y2label "frames painted per second"
set ytics nomirror
set y2tics
set logscale y
set yrange [5:20000]
set xrange [0:$(( (end - start) ))/1000.0]
set y2range [0:40]
set grid
set key top left
$shade
plot "$data" using 1:2 with points pt 7 ps 0.3 lc rgb '#1f77b4' title "latency", \
     "$rate" using 1:2 axes x1y2 with steps lw 2 lc rgb '#2ca02c' title "fps"
GP
