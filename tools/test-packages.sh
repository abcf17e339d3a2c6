#!/usr/bin/env bash
# Builds the Debian packages (tools/build-packages.sh), installs them on this machine, and checks
# what a user of the installed files gets: the libraries' SONAME and RUNPATHs, lectern-host
# --version without a display, a host's build against lectern-dev, the servers' run script, and
# a short headless class (a teacher and a student lectern-host from /usr) in which the processes
# map nothing from this checkout. The packages are removed again at the end, also on failure.
#
# The packages are installed machine-wide: the install, the class and the removal hold a lock,
# so CI runs sharing the machine take turns; apt waits for the dpkg lock of other apt users.
# Settings (environment): LECTERN_PACKAGE_CLASS_SECONDS (the student's run, default 8).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mapfile -t debs < <(bash tools/build-packages.sh | grep '\.deb$')
[ ${#debs[@]} -eq 4 ] || { echo "test-packages.sh: expected 4 packages, got: ${debs[*]}" >&2; exit 1; }
packages=(lectern lectern-host lectern-dev lectern-servers)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=600)

out=$(mktemp -d "${TMPDIR:-/tmp}/lectern-packages.XXXXXX")
pids=()
cleanup() {
  local status=$? children=()
  # A host stopped from outside leaves its private Xvfb behind: stop that too.
  for pid in "${pids[@]}"; do mapfile -t -O "${#children[@]}" children < <(pgrep -P "$pid"); done
  for pid in "${pids[@]}" "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "${apt[@]}" purge "${packages[@]}" >/dev/null 2>&1 || status=1
  if dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -q 'install ok installed'; then
    echo "test-packages.sh: the packages could not be removed" >&2
    status=1
  fi
  rm -rf "$out"
  exit "$status"
}

lock=/run/lock/lectern-packages.lock
[ -w /run/lock ] || lock=/tmp/lectern-packages.lock
exec 9>"$lock"
flock 9
trap cleanup EXIT
# A run that was killed may have left them behind: start from none, so these are what runs.
"${apt[@]}" purge "${packages[@]}" >/dev/null 2>&1 || true
"${apt[@]}" install --no-install-recommends "${debs[@]}" >/dev/null

fail() { echo "test-packages.sh: $*" >&2; exit 1; }
plugindir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)/lectern
version=$(sed -n 's/^project(Lectern VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# The libraries: the engine's SONAME carries the major version; no RUNPATH leaves $ORIGIN.
soname=$(readelf -d "$plugindir/libcamlet.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libcamlet.so.${version%%.*}" ] || fail "libcamlet's SONAME is '$soname'"
[ "$(readlink "$plugindir/$soname")" = "libcamlet.so.$version" ] || fail "$plugindir/$soname is not a link to the library"
plugin_soname=$(readelf -d "$plugindir/lectern.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$plugin_soname" = lectern.so ] || fail "lectern.so's SONAME is '$plugin_soname'"
for f in "$plugindir/lectern.so" "$plugindir/libcamlet.so.$version" /usr/bin/lectern-host; do
  runpath=$(readelf -d "$f" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  tr ':' '\n' <<<"$runpath" | grep -v '^$' | grep -qv '^\$ORIGIN' && fail "$f has the search path $runpath"
done

# The version, and option errors, come without a display (and without Xvfb on the path).
[ "$(env -u DISPLAY PATH=/nonexistent /usr/bin/lectern-host --version)" = "lectern-host $version" ] \
  || fail "lectern-host --version does not print lectern-host $version"

# A host's build finds the interface through pkg-config and through CMake.
printf '#include "ipcapi.h"\nint main() { return kLecternAppId == 0x200004Bu ? 0 : 1; }\n' >"$out/host.cpp"
# shellcheck disable=SC2046
c++ -std=c++17 $(pkg-config --cflags lectern) "$out/host.cpp" -o "$out/host" && "$out/host" \
  || fail "a host does not build against ipcapi.h with pkg-config's lectern"
[ "$(pkg-config --variable=plugindir lectern)" = "$plugindir" ] || fail "pkg-config's plugindir is not $plugindir"
mkdir "$out/cmake"
cat >"$out/cmake/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(host CXX)
find_package(Lectern $version REQUIRED)
if(NOT LECTERN_PLUGIN_DIR STREQUAL "$plugindir")
  message(FATAL_ERROR "LECTERN_PLUGIN_DIR is \${LECTERN_PLUGIN_DIR}")
endif()
add_executable(host ../host.cpp)
target_link_libraries(host PRIVATE Lectern::ipcapi)
set_target_properties(host PROPERTIES CXX_STANDARD 17)
CMAKE
cmake -S "$out/cmake" -B "$out/cmake/build" -G Ninja >/dev/null && cmake --build "$out/cmake/build" >/dev/null \
  || fail "a host does not build against the CMake package Lectern"

# The servers' run script works from where it is installed.
printf 'room1 publishkey playkey\n' >"$out/keys"
conf=$(/usr/share/lectern/deploy/nginx/run.sh origin --keys "$out/keys" --dir "$out/origin" --write-only)
grep -q 'rtmp' "$conf/nginx.conf" || fail "the installed nginx run script wrote no configuration"
if [ -x /usr/share/lectern/deploy/viewer/run.sh ]; then
  conf=$(/usr/share/lectern/deploy/viewer/run.sh --dir "$out/viewer" --write-only)
  grep -q '/usr/share/lectern/web' "$conf/nginx.conf" || fail "the installed viewer serves no page from /usr/share/lectern/web"
fi

# A class from the installed files only: a clean environment, no plug-in path given, started from
# a folder outside the checkout.
seconds=${LECTERN_PACKAGE_CLASS_SECONDS:-8}
port=$((20000 + RANDOM % 20000))
host_env=(env -i "PATH=/usr/bin:/bin" "HOME=$out" "XDG_RUNTIME_DIR=$out" "CAMLET_CAPTURE_WIDTH=640"
          "CAMLET_CAPTURE_HEIGHT=360")
run_host() {
  local role=$1 quit=$2
  mkdir -p "$out/$role"
  (cd "$out" && exec "${host_env[@]}" "XDG_STATE_HOME=$out/$role" /usr/bin/lectern-host --role "$role" \
     --stream "rtsp://127.0.0.1:$port/lectern" --geometry 640x480 --xvfb-screen 1024x768x24 \
     --report "$out/$role/report.txt" --quit-after "$quit" >"$out/$role/host.log" 2>&1 9>&-) &
  pids+=($!)
}
run_host teacher $((seconds + 3))
sleep 1
run_host student "$seconds"
# Both hosts, once their plug-ins and engines are loaded: what they map comes from the system.
for pid in "${pids[@]}"; do
  for _ in $(seq 40); do
    maps=$(cat "/proc/$pid/maps" 2>/dev/null) || fail "a host ended early: $(cat "$out"/*/host.log)"
    grep -q " $plugindir/lectern.so$" <<<"$maps" && break
    sleep 0.25
  done
  grep -q " $plugindir/lectern.so$" <<<"$maps" || fail "host $pid has not loaded $plugindir/lectern.so"
  grep -q " $plugindir/libcamlet.so.$version$" <<<"$maps" || fail "host $pid has not loaded $plugindir/libcamlet.so.$version"
  if grep -F " $root/" <<<"$maps"; then fail "host $pid maps files from the checkout $root"; fi
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
pids=()
[ "$status" -eq 0 ] || fail "a host exited with $status: $(cat "$out"/*/host.log)"
grep -q '^moving video: yes' "$out/student/report.txt" \
  || fail "the student did not show the teacher's moving video: $(cat "$out/student/report.txt" "$out"/*/host.log)"
# The plug-in's log is UTF-16.
iconv -f UTF-16LE -t UTF-8 "$out/student/zenvar/qx/business/playdeck/log/camera.log" \
  | grep -q "INFO: Lectern $version, engine camlet $version" || fail "the plug-in's log does not name version $version"
grep -q "camlet $version starting" "$out/student/host.log" || fail "the engine's log does not name version $version"
echo "test-packages.sh: ${packages[*]} $version installed, a class ran from /usr, removed again"
