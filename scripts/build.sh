#!/usr/bin/env bash
# Configures and builds one configuration out of the source tree, and prints the build folder.
#   scripts/build.sh release|asan|tsan [cmake --build args...]
set -euo pipefail
config=${1:-release}; shift || true
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$("$source_dir/scripts/build-dir.sh" "$config")

case "$config" in
  release) sanitize="" ;;
  asan)    sanitize="address" ;;
  tsan)    sanitize="thread" ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac

export CCACHE_SLOPPINESS=time_macros CCACHE_NOHASHDIR=true
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKESTAL_SANITIZE="$sanitize" >&2
cmake --build "$build_dir" --parallel "$(nproc)" "$@" >&2
echo "$build_dir"
