#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the meter.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/install-deps.sh"
build_dir=$(bash "$here/build.sh" release)
app=$(find "$build_dir" -type f -name 'Kestal Loudness Meter' -perm -u+x 2>/dev/null | head -n 1)
if [ -z "$app" ]; then
  echo "Built in $build_dir; the program's window is not part of this build yet."
  exit 0
fi
exec "$app"
