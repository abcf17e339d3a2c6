#!/usr/bin/env bash
# Sets up a fresh machine, builds the given preset (default: "default") and runs every test
# under a private X server. Usage: tools/run-tests.sh [default|debug|asan]
set -euo pipefail
preset=${1:-default}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"

export QT_QPA_PLATFORM=xcb
# A private runtime folder, as a desktop session would give (Qt warns without one).
export XDG_RUNTIME_DIR=$(mktemp -d)
# Leak reports stop at the known one-time allocations of the system libraries Qt uses.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# xvfb-run -a probes for a free display from its start number; a random start keeps two runs on
# one machine from picking the same one at once. -noreset: an X server resets when its last
# client leaves, and a test process that connects during the reset is refused.
xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24 -noreset" ctest --preset "$preset" -j "$(nproc)" --timeout 300

# The window tests again with a window manager, which frames and places top-level windows as
# on users' desktops.
for suite in widget platform hostchannel controller e2e; do
  xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24 -noreset" tools/with-openbox.sh \
    ctest --test-dir "build/$preset/tests/$suite" --output-on-failure -j "$(nproc)" --timeout 300
done
