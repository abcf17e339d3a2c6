#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for the given number of
# seconds (default 60), all at once, starting from its seed corpus. Fails on any finding.
# Usage: tools/run-fuzzers.sh [seconds]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/install-deps.sh
cmake --preset fuzz >/dev/null
# Only the fuzz targets and what they link: the module, the host and the tools are not fuzzed.
targets=$(for source in fuzz/fuzz_*.cpp; do basename "$source" .cpp; done)
cmake --build --preset fuzz -j "$(nproc)" --target $targets

export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
out=build/fuzz/runs
rm -rf "$out" && mkdir -p "$out"
pids=()
for target in build/fuzz/fuzz/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$out/$name.corpus"
  mkdir -p "$corpus"
  seeds="fuzz/corpus/${name#fuzz_}"
  [ -d "$seeds" ] || seeds=
  # The target that builds widgets meets Qt's font caches: full leak stacks, so that they meet
  # their named suppressions (tests/lsan.supp).
  unwind=
  [ "$name" = fuzz_receive ] && unwind=fast_unwind_on_malloc=0
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}$unwind" \
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$out/$name-" "$corpus" $seeds >"$out/$name.log" 2>&1 &
  pids+=("$!:$name")
done
status=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if wait "$pid"; then
    echo "$name: $(grep -E '^stat::number_of_executed_units' "$out/$name.log" | awk '{print $2}') runs, clean"
  else
    echo "$name: FAILED"; tail -n 60 "$out/$name.log"; status=1
  fi
done
exit $status
