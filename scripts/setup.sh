#!/usr/bin/env bash
# Installs every build dependency from Debian's packages. Safe to run again: only missing packages are installed.
set -euo pipefail

packages=(
  cmake g++ ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev libsndfile1-dev libsoxr-dev libspeexdsp-dev libwebrtc-audio-processing-dev libzita-convolver-dev
  libebur128-dev sox
  libcairo2-dev libpng-dev libpango1.0-dev libthai-dev libfreetype-dev fontconfig fonts-dejavu-core fonts-noto-cjk fonts-tlwg-loma-otf libxcb1-dev xvfb
  lilv-utils lsp-plugins-lv2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
