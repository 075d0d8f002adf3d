# Private servers for the tests: started by the test script, stopped by their process ids.
# Sourced by scripts/test.sh; each server's environment is exported for the test runners.

kestal_server_pids=()

start_servers()
{
  KESTAL_SERVER_DIR=$(mktemp -d /tmp/kestal-servers.XXXXXX)
  export KESTAL_SERVER_DIR
  local f
  for f in "$(dirname "${BASH_SOURCE[0]}")"/servers.d/*.sh; do
    [ -e "$f" ] || continue
    # shellcheck source=/dev/null
    source "$f"
  done
}

# Runs a command every 0.1 s until it succeeds, for at most 10 s; then shows the server's log.
#   kestal_wait_until NAME LOG COMMAND...
kestal_wait_until()
{
  local name=$1 log=$2 tries=0
  shift 2
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then
      echo "$name did not start:" >&2
      cat "$log" >&2
      return 1
    fi
    sleep 0.1
  done
}

stop_servers()
{
  local pid
  for pid in "${kestal_server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${kestal_server_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  [ -n "${KESTAL_SERVER_DIR:-}" ] && rm -rf "$KESTAL_SERVER_DIR"
}
