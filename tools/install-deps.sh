#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, fuzz and benchmark.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format lld
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libxcb1-dev libx11-dev libx11-xcb-dev libxcb-xtest0-dev
  libxdamage-dev libxfixes-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  rapidjson-dev libyuv-dev
  xvfb xauth x11-utils openbox
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  libgstrtspserver-1.0-dev gstreamer1.0-plugins-ugly gstreamer1.0-libav
  ffmpeg  # a player nobody here wrote, for the RTSP server tests
  fonts-noto-cjk imagemagick
  nginx libnginx-mod-rtmp gstreamer1.0-plugins-bad
  janus coturn gstreamer1.0-nice libsoup-3.0-dev python3 iproute2 nftables
  chromium libjs-janus-gateway libjs-webrtc-adapter python3-websocket openssl
  vde2 iputils-ping gnuplot-nox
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
# Janus and coturn run only from our own scripts' configuration (deploy/janus, deploy/coturn): the
# services the packages enable listen on every interface with demo secrets.
if command -v systemctl >/dev/null; then
  "${as_root[@]}" systemctl disable --now janus.service coturn.service >/dev/null 2>&1 || true
fi
