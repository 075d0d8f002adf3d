#!/usr/bin/env bash
# Installs what is missing (asking for sudo only then), builds the release configuration and
# starts the meter as the user who runs this: its window needs the user's display, and its
# settings belong in the user's home.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/install-deps.sh"

# Started through sudo: build and run as the user who asked, on their display.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  keep=()
  for name in DISPLAY XAUTHORITY KESTAL_BUILD_ROOT; do
    [ -n "${!name:-}" ] && keep+=("$name=${!name}")
  done
  exec sudo -u "$SUDO_USER" -H env "${keep[@]}" bash "$here/run.sh"
fi

build_dir=$(bash "$here/build.sh" release)
exec "$build_dir/ui/kestal-loudness-meter"
