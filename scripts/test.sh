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
logs=$(mktemp -d /tmp/kestal-test-logs.XXXXXX)
start_servers
# A run cut short ends its tests still running (their ids: this shell's jobs) before the servers.
trap 'kill $(jobs -p) 2>/dev/null || true; stop_servers; rm -rf "$logs"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# Tests against the live servers take their turn one at a time: JACK allows only a few servers
# at once. They mostly wait for their servers' audio, so each sanitizer's live tests run beside
# the other sanitizer's other tests, which keep the processors busy meanwhile: two phases, each
# with one live runner and one parallel one.
live='^(JackInput|AudioInputWASAPIPulse|WasapiPulse|PulseCoreAudio|[A-Za-z]*Live)\.'
threaded=(-L '^(engine|analysis|platform|ui)$')

# Runs ctest in the background, its output into $logs/NAME; the caller waits for it. The time
# out only guards against a test that hangs: the longest ones take minutes under
# ThreadSanitizer on a loaded machine.
#   start_tests NAME BUILD_DIR ctest-args...
start_tests()
{
  local name=$1 dir=$2; shift 2
  ctest --test-dir "$dir" --output-on-failure --timeout 1800 "$@" >"$logs/$name" 2>&1 &
}

# Waits for a phase's two runs and shows their output in turn; false when either failed.
#   finish_phase PID TITLE NAME PID TITLE NAME
finish_phase()
{
  local failed=0
  wait "$1" || failed=1
  wait "$4" || failed=1
  echo "== $2"; cat "$logs/$3"
  echo "== $5"; cat "$logs/$6"
  return $failed
}

status=0
asan_title="tests under AddressSanitizer and UndefinedBehaviorSanitizer"
tsan_title="threaded tests under ThreadSanitizer"
start_tests asan-other "$asan_dir" -j "$jobs" -E "$live"; a=$!
start_tests tsan-live "$tsan_dir" -j 1 -R "$live" "${threaded[@]}"; b=$!
finish_phase $a "$asan_title" asan-other $b "$tsan_title, live" tsan-live || status=1
start_tests tsan-other "$tsan_dir" -j "$jobs" -E "$live" "${threaded[@]}"; a=$!
start_tests asan-live "$asan_dir" -j 1 -R "$live"; b=$!
finish_phase $a "$tsan_title" tsan-other $b "$asan_title, live" asan-live || status=1
exit $status
