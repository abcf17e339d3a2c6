#!/usr/bin/env bash
# The lab benchmark: a class across the network lab (tools/netlab) for each transport and
# condition, one line per cell (tools/netlab/cell.sh), and a chart per cell when gnuplot is
# there. Needs root; the matrix takes about 25 s a cell.
#
#   bench/bench_netlab.sh [OUTDIR] [SECONDS]
# BENCH_MODES and BENCH_CONDITIONS choose the cells (default: every one);
# LECTERN_HOST another lectern-host build (the figures "before" came from one).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/netlab-$(date +%Y%m%d-%H%M%S)}
seconds=${2:-20}
modes=(${BENCH_MODES:-udp tcp})
conditions=(${BENCH_CONDITIONS:-clean loss1 loss5 loss5down loss5up delay40 delay40loss2 outage3 vanish})
mkdir -p "$out"
for mode in "${modes[@]}"; do
    for condition in "${conditions[@]}"; do
        cell="$out/$mode-$condition"
        bash "$root/tools/netlab/class.sh" "$cell" "$mode" "$condition" "$seconds" >"$cell.log" 2>&1
        line=$(bash "$root/tools/netlab/cell.sh" "$cell" "$mode" "$condition")
        echo "$line" | tee -a "$out/matrix.txt"
        if command -v gnuplot >/dev/null; then
            bash "$root/tools/netlab/chart.sh" "$cell" "$line" "$cell.png" 2>>"$cell.log" || true
        fi
    done
done
echo "$out"
