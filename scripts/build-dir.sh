#!/usr/bin/env bash
# The build folder of a configuration: outside the clone, one per checkout and configuration.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
tag=$(printf '%s' "$source_dir" | md5sum | cut -c1-10)
echo "${KESTAL_BUILD_ROOT:-/var/tmp/kestal-build}/$tag/${1:-release}"
