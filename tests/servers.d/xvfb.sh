# A private X server for the tests of the window: Xvfb at depth 24, no window manager, so a
# window sits exactly where it is placed. Tests reach it through DISPLAY; without it they skip.
# Tests of other depths, or of a server without MIT-SHM, start servers of their own.

kestal_start_xvfb()
{
  local dir="$KESTAL_SERVER_DIR/xvfb"
  mkdir -p "$dir"
  # Xvfb prints its display number on standard output once it accepts connections.
  Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$dir/display" 2>"$dir/log" &
  kestal_server_pids+=($!)

  kestal_wait_until "Xvfb" "$dir/log" test -s "$dir/display" || return 1
  DISPLAY=":$(head -n 1 "$dir/display")"
  export DISPLAY
}

kestal_start_xvfb
