#!/usr/bin/env bash
# Sets up a fresh machine, builds the given preset (default: "default") and runs every test:
# those that need no display without one, those labelled "display" under a private X server.
# Usage: tools/run-tests.sh [default|debug|asan]
set -euo pipefail
preset=${1:-default}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
echo "run-tests: set-up and the $preset build took $SECONDS s"

# A private runtime folder, as a desktop session would give (Qt warns without one).
export XDG_RUNTIME_DIR=$(mktemp -d)
# Leak reports stop only at the one-time allocations of system libraries named in the file.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
unset QT_QPA_PLATFORM

ctest_args=(--preset "$preset" -j "$(nproc)" --timeout 300)
# Suites that run real servers across networks, or real foreign clients against our server with
# the time bounds a player gives, measure a class, not our memory safety: the sanitizer build,
# several times slower, skips them.
skip=
[ "$preset" = asan ] && skip='|netlab|webrtc|browser|clients'

# No X server at all: a test here that reaches for the display fails.
env -u DISPLAY ctest "${ctest_args[@]}" -LE "display$skip"

# xvfb-run -a probes for a free display from its start number; a random start keeps two runs on
# one machine from picking the same one at once. -noreset: an X server resets when its last
# client leaves, and a test process that connects during the reset is refused.
QT_QPA_PLATFORM=xcb xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24 -noreset" \
  ctest "${ctest_args[@]}" -L display ${skip:+-LE "${skip#|}"}

# The window tests again with a window manager, which frames and places top-level windows as
# on users' desktops: the embedding suites in every preset, and in the release build also the
# suites that drive the whole window through the host channel.
suites="widget platform"
[ "$preset" = asan ] || suites="$suites hostchannel controller e2e"
QT_QPA_PLATFORM=xcb xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24 -noreset" \
  tools/with-openbox.sh bash -c 'for suite in $0; do
    ctest --test-dir "build/$1/tests/$suite" -L display --output-on-failure -j "$(nproc)" --timeout 300 || exit 1
  done' "$suites" "$preset"

# Each display suite's binary once more, whole and in a random order (the seed is in its
# output), so that a test that passes only alone or only after another shows; once per CI run,
# in the release build. The suites that run real servers across networks stay out (their cost
# is their servers'). Pointer suites keep their lock: they never run at the same time.
if [ "$preset" != asan ]; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24 -noreset" \
    ctest --test-dir "build/$preset" -C whole -L whole -LE 'netlab|webrtc|browser' \
      --output-on-failure -j "$(nproc)" --timeout 300
fi
