#!/usr/bin/env bash
# The lab benchmark: a class across the network lab (tools/netlab) for each transport and
# condition, one line per cell (tools/netlab/cell.sh) and a chart per cell (tools/netlab/chart.sh,
# with gnuplot), then the goals against them (tools/netlab/goals.sh, OUTDIR/goals.md). Needs
# root; about 25 s a cell.
#
#   bench/bench_netlab.sh [OUTDIR] [SECONDS] [CELL...]
#
# Without CELLs it runs the whole matrix below. A CELL chooses part of it: MODE:CONDITION (one
# cell, also one outside the matrix), MODE (that mode's row of the matrix) or :CONDITION (that
# condition in every mode that has it), e.g.
#   bench/bench_netlab.sh /tmp/m 15 webrtc :outage3 udp:loss5
# The same from variables: BENCH_CELLS ("MODE:CONDITION ..." in place of the matrix), BENCH_MODES
# and BENCH_CONDITIONS (space-separated: only the matrix's cells of these modes and conditions).
# BENCH_REPEAT=N runs each chosen cell N times (OUTDIR/MODE-CONDITION-2 ... for the repeats).
# LECTERN_HOST runs another lectern-host build (the figures "before" came from one).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/netlab-$(date +%Y%m%d-%H%M%S)}
seconds=${2:-15}
shift $(($# < 2 ? $# : 2))
matrix="udp:clean udp:loss1 udp:loss5 udp:loss5down udp:loss5up udp:delay40 udp:delay40loss2
udp:outage3 udp:vanish tcp:clean tcp:loss1 tcp:loss5 tcp:delay40 tcp:delay40loss2 tcp:outage3 tcp:vanish
push:clean push:loss5 push:delay40loss2 push:outage3 push:outage20
webrtc:clean webrtc:loss1 webrtc:loss5 webrtc:loss5down webrtc:loss5up webrtc:loss5pub webrtc:delay40
webrtc:delay40loss2 webrtc:outage3 webrtc:vanish"

# The cells chosen, in the matrix's order where they come from it.
cells=()
in_list() { case " $2 " in *" $1 "*) return 0 ;; esac; return 1; }
if [ $# -gt 0 ]; then
    for pick in "$@"; do
        case $pick in
        *:*)
            if [ "${pick%%:*}" != "" ]; then
                cells+=("$pick")
            else
                for cell in $matrix; do [ "${cell#*:}" = "${pick#:}" ] && cells+=("$cell"); done
            fi
            ;;
        *) for cell in $matrix; do [ "${cell%%:*}" = "$pick" ] && cells+=("$cell"); done ;;
        esac
    done
else
    for cell in ${BENCH_CELLS:-$matrix}; do
        if [ -z "${BENCH_CELLS:-}" ]; then
            [ -n "${BENCH_MODES:-}" ] && ! in_list "${cell%%:*}" "$BENCH_MODES" && continue
            [ -n "${BENCH_CONDITIONS:-}" ] && ! in_list "${cell#*:}" "$BENCH_CONDITIONS" && continue
        fi
        cells+=("$cell")
    done
fi
[ ${#cells[@]} -gt 0 ] || { echo "bench_netlab.sh: no cell chosen" >&2; exit 2; }

mkdir -p "$out"
for cell in "${cells[@]}"; do
    mode=${cell%%:*}
    condition=${cell#*:}
    length=$seconds
    # An outage needs time around it: 5 s before, and as long again after it.
    case $condition in outage*) length=$((${condition#outage} * 2 + 8)); [ "$length" -lt "$seconds" ] && length=$seconds ;; esac
    for run in $(seq "${BENCH_REPEAT:-1}"); do
        dir="$out/$mode-$condition"
        [ "$run" -gt 1 ] && dir+="-$run"
        rm -rf "$dir"
        bash "$root/tools/netlab/class.sh" "$dir" "$mode" "$condition" "$length" >"$dir.log" 2>&1
        line=$(bash "$root/tools/netlab/cell.sh" "$dir" "$mode" "$condition")
        echo "$line" | tee -a "$out/matrix.txt"
        if command -v gnuplot >/dev/null; then
            bash "$root/tools/netlab/chart.sh" "$dir" "$line" "$dir.png" 2>>"$dir.log" || true
        fi
    done
done
# The goals against what ran (goals.md; "not run" for the cells left out).
bash "$root/tools/netlab/goals.sh" "$out/matrix.txt" >"$out/goals.md"
echo "$out"
