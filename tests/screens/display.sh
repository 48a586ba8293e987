# Sourced by the display tests. Both need $work (a scratch folder) and fail() set by the caller.

# Starts an X server of the test's own: Xvfb picks a free display number and tells it on fd 3.
# Sets xvfb_pid and DISPLAY. Usage: start_xvfb SCREEN (e.g. 1280x1024x24)
start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
}

# Whether X drawable $1 shows exactly picture $2 within $4 tries (default 1) 0.1 s apart; each
# screenshot goes to $work/$3.png.
shows() {
  local drawable=$1 picture=$2 shot=$work/$3.png
  for _ in $(seq "${4:-1}"); do
    import -window "$drawable" "$shot" 2>/dev/null &&
      [ "$(compare -metric AE "$shot" "$picture" null: 2>&1)" = "0" ] && return 0
    sleep 0.1
  done
  return 1
}
