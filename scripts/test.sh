#!/usr/bin/env bash
# Installs what is missing, builds, starts private audio and display servers, and runs every
# test: all of them under AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded ones
# again under ThreadSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/install-deps.sh"

jobs=$(nproc)
asan_dir=$(bash "$here/build.sh" asan)
# Only the runners that run under ThreadSanitizer (see the end) are built for it.
tsan_runners=(kestal_engine_tests kestal_analysis_tests kestal_platform_tests kestal_ui_tests)
tsan_dir=$(bash "$here/build.sh" tsan --target "${tsan_runners[@]}")

source "$here/../tests/servers.sh"
start_servers
trap stop_servers EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# Tests against the live servers take their turn one at a time: a server's timing under a
# loaded machine is not what they measure, and JACK allows only a few servers at once.
live='^(JackInput|AudioInputWASAPIPulse|WasapiPulse|PulseCoreAudio|[A-Za-z]*Live)\.'

run_tests()
{
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$jobs" -E "$live" "$@" &&
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -j 1 -R "$live" "$@"
}

status=0
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
run_tests "$asan_dir" || status=1
echo "== threaded tests under ThreadSanitizer"
run_tests "$tsan_dir" -L '^(engine|analysis|platform|ui)$' || status=1
exit $status
