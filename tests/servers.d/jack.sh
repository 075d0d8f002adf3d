# A private JACK server for the tests, with no sound hardware: the dummy back end at 48 kHz with
# 10 ms periods, and our test client playing known signals. Tests reach it through
# JACK_DEFAULT_SERVER; without it they skip.
#
#   kestal_tone   out_1 ramp of peak 0.5, out_2 ramp of peak 0.25 (every sample tells its place)
#   kestal_sine   out_1 and out_2: 1 kHz sine of peak 0.5 (-6.02 dBFS)

kestal_jack_tone_program()
{
  local here config dir
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  for config in asan tsan release; do
    dir=$(bash "$here/scripts/build-dir.sh" "$config")
    if [ -x "$dir/tests/jack/kestal-jack-tone" ]; then
      echo "$dir/tests/jack/kestal-jack-tone"
      return 0
    fi
  done
  return 1
}

# A client whose server went away first keeps its semaphore in /dev/shm: remove those of our
# earlier servers that no longer run (a running server has its jack_NAME_0_0 segment).
kestal_remove_stale_jack_files()
{
  local f server
  for f in /dev/shm/jack_sem.*_kestal-test-*_*; do
    [ -e "$f" ] || continue
    server=$(basename "$f" | sed -E 's/^jack_sem\.[0-9]+_(kestal-test-[0-9]+)_.*/\1/')
    [ -e "/dev/shm/jack_${server}_0_0" ] || rm -f "$f"
  done
}

kestal_start_jack()
{
  local dir="$KESTAL_SERVER_DIR/jack"
  local name="kestal-test-$$"
  mkdir -p "$dir"
  kestal_remove_stale_jack_files

  jackd -n "$name" -d dummy -r 48000 -p 480 -C 8 -P 2 >"$dir/log" 2>&1 &
  local server=$!
  export JACK_DEFAULT_SERVER="$name"

  # The server's id is recorded after its clients' so that it is stopped after them.
  local status=0
  kestal_start_jack_clients "$dir" "$name" || status=$?
  kestal_server_pids+=($server)
  return $status
}

kestal_start_jack_clients()
{
  local dir=$1 name=$2
  if ! jack_wait -s "$name" -w -t 10 >/dev/null 2>&1; then
    echo "JACK did not start:" >&2
    cat "$dir/log" >&2
    return 1
  fi

  local tone
  tone=$(kestal_jack_tone_program) || { echo "JACK: kestal-jack-tone is not built" >&2; return 1; }
  export KESTAL_JACK_TONE="$tone"
  "$tone" kestal_tone ramp:0.5 ramp:0.25 >"$dir/tone.log" 2>&1 &
  kestal_server_pids+=($!)
  "$tone" kestal_sine sine:0.5 sine:0.5 >"$dir/sine.log" 2>&1 &
  kestal_server_pids+=($!)

  local tries=0
  until jack_lsp kestal_tone:out_2 2>/dev/null | grep -q out_2 && jack_lsp kestal_sine:out_2 2>/dev/null | grep -q out_2; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then
      echo "JACK test clients did not start:" >&2
      cat "$dir/tone.log" "$dir/sine.log" >&2
      return 1
    fi
    sleep 0.1
  done
}

kestal_start_jack
