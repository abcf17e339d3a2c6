#!/usr/bin/env bash
# The lab benchmark: a class across the network lab (tools/netlab) for each transport and
# condition, one line per cell (tools/netlab/cell.sh) and a chart per cell (tools/netlab/chart.sh,
# with gnuplot). Needs root; about 25 s a cell.
#
#   bench/bench_netlab.sh [OUTDIR] [SECONDS]
# BENCH_CELLS chooses the cells ("MODE:CONDITION ...", default: the matrix below);
# LECTERN_HOST runs another lectern-host build (the figures "before" came from one).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/netlab-$(date +%Y%m%d-%H%M%S)}
seconds=${2:-15}
default_cells="udp:clean udp:loss1 udp:loss5 udp:loss5down udp:loss5up udp:delay40 udp:delay40loss2
udp:outage3 udp:vanish tcp:clean tcp:loss1 tcp:loss5 tcp:delay40 tcp:delay40loss2 tcp:outage3 tcp:vanish
push:clean push:loss5 push:delay40loss2 push:outage3 push:outage20"
mkdir -p "$out"
for cell in ${BENCH_CELLS:-$default_cells}; do
    mode=${cell%%:*}
    condition=${cell#*:}
    length=$seconds
    # An outage needs time around it: 5 s before, and as long again after it.
    case $condition in outage*) length=$((${condition#outage} * 2 + 8)); [ "$length" -lt "$seconds" ] && length=$seconds ;; esac
    dir="$out/$mode-$condition"
    bash "$root/tools/netlab/class.sh" "$dir" "$mode" "$condition" "$length" >"$dir.log" 2>&1
    line=$(bash "$root/tools/netlab/cell.sh" "$dir" "$mode" "$condition")
    echo "$line" | tee -a "$out/matrix.txt"
    if command -v gnuplot >/dev/null; then
        bash "$root/tools/netlab/chart.sh" "$dir" "$line" "$dir.png" 2>>"$dir.log" || true
    fi
done
echo "$out"
