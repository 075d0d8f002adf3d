# A private PulseAudio server for the tests, with no sound hardware: null sinks stand in for
# playback devices (recording a sink's monitor is its loopback), test tones play into some of
# them, and a sine source stands in for a microphone. Tests reach it through PULSE_SERVER.
#
#   NullA      48 kHz stereo, 1 kHz sine of peak 0.5           (the default sink)
#   NullA      a second sink of the same description, silent
#   Null6      44.1 kHz 5.1 (ALSA channel order), 1 kHz sine on its centre channel only,
#              played through Null6Centre, a mono sink remapped onto that channel
#   Null32     32 kHz stereo, 1 kHz sine
#   sineSource 48 kHz mono capture source, 440 Hz sine         (the default source)

kestal_start_pulse()
{
  local dir="$KESTAL_SERVER_DIR/pulse"
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir/runtime"

  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
    pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --disallow-exit \
      --log-target=stderr --log-level=warning \
      -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
      >"$dir/log" 2>&1 &
  kestal_server_pids+=($!)

  export PULSE_SERVER="unix:$dir/native"
  export PULSE_COOKIE="$dir/home/.config/pulse/cookie"

  kestal_wait_until "PulseAudio" "$dir/log" pactl info || return 1

  local m
  for m in \
    "module-null-sink sink_name=nullA rate=48000 channels=2 sink_properties=device.description=NullA" \
    "module-null-sink sink_name=nullA2 rate=48000 channels=2 sink_properties=device.description=NullA" \
    "module-null-sink sink_name=null6 rate=44100 channels=6 channel_map=front-left,front-right,rear-left,rear-right,front-center,lfe sink_properties=device.description=Null6" \
    "module-remap-sink sink_name=null6centre master=null6 channels=1 channel_map=mono master_channel_map=front-center remix=no sink_properties=device.description=Null6Centre" \
    "module-null-sink sink_name=null32 rate=32000 channels=2 sink_properties=device.description=Null32" \
    "module-sine sink=nullA frequency=1000" \
    "module-sine sink=null6centre frequency=1000" \
    "module-sine sink=null32 frequency=1000" \
    "module-sine-source source_name=sineSource rate=48000 frequency=440"
  do
    # shellcheck disable=SC2086
    pactl load-module $m >/dev/null || { echo "PulseAudio: cannot load $m" >&2; return 1; }
  done
  pactl set-default-sink nullA
  pactl set-default-source sineSource

  # A null sink renders in blocks as long as its streams allow, up to 2 s: a recorder that asks
  # for 10 ms keeps each shared sink rendering in short blocks, as a sound card would, so a
  # test's new stream gets data at once.
  local sink
  for sink in nullA nullA2 null6 null32; do
    parec --raw --latency-msec=10 --device="$sink.monitor" --client-name="kestal-test-clock" >/dev/null 2>&1 &
    kestal_server_pids+=($!)
  done
  # The first short block comes only when the long one being rendered ends: wait for it.
  for sink in nullA nullA2 null6 null32; do
    timeout 5 parec --raw --latency-msec=10 --device="$sink.monitor" 2>/dev/null | head -c 1 >/dev/null || true
  done
}

kestal_start_pulse
