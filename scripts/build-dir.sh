#!/usr/bin/env bash
# The build folder of a configuration: outside the clone, one per checkout and configuration.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
tag=$(printf '%s' "$source_dir" | md5sum | cut -c1-10)
# Each user builds in a folder of their own: a tree made by root is not writable by a user.
default_root=/var/tmp/kestal-build
[ "$(id -u)" -eq 0 ] || default_root="/var/tmp/kestal-build-$(id -un)"
echo "${KESTAL_BUILD_ROOT:-$default_root}/$tag/${1:-release}"
