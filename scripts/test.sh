#!/usr/bin/env bash
# Installs what is missing, builds, starts private audio and display servers, and runs every
# test: all of them under AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded ones
# again under ThreadSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/install-deps.sh"

jobs=$(nproc)
asan_dir=$(bash "$here/build.sh" asan)
tsan_dir=$(bash "$here/build.sh" tsan)

source "$here/../tests/servers.sh"
start_servers
trap stop_servers EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

status=0
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir "$asan_dir" --output-on-failure -j "$jobs" --timeout 600 || status=1
echo "== threaded tests under ThreadSanitizer"
ctest --test-dir "$tsan_dir" --output-on-failure -j "$jobs" --timeout 600 -L '^(engine|analysis|platform)$' || status=1
exit $status
