#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing the meter need.
# Safe to run again: only what is missing is installed, and only then is root needed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache lld
  # JUCE 7 and the system libraries Debian's JUCE links against
  juce-modules-source juce-tools
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  # measurement and platform layers
  libsoxr-dev libpulse-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  # tests: framework, real servers, display, fixture tools (the FUSE share too), reference meter
  libgtest-dev libgmock-dev jackd2 pulseaudio xvfb xauth sox ffmpeg lame libebur128-dev
  libfuse3-dev fuse3 e2fsprogs
  xdotool x11-utils x11-apps imagemagick fonts-dejavu-core
  # the fuzz script (tests/fuzz, run by hand before changing readers)
  zzuf
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  # Root installs directly; anyone else is asked for sudo, and only now that something is missing.
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
