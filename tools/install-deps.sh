#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, fuzz and benchmark.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format lld
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libxcb1-dev libx11-dev libx11-xcb-dev libxcb-xtest0-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  rapidjson-dev libyuv-dev
  xvfb xauth x11-utils openbox
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  libgstrtspserver-1.0-dev gstreamer1.0-plugins-ugly gstreamer1.0-libav
  ffmpeg  # a player nobody here wrote, for the RTSP server tests
  fonts-noto-cjk imagemagick
  nginx libnginx-mod-rtmp gstreamer1.0-plugins-bad
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
