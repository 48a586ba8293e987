# Sourced by the display tests. Both need $work (a scratch folder) and fail() set by the caller.
. "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

# Starts an X server of the test's own: Xvfb picks a free display number and tells it on fd 3.
# Sets xvfb_pid and DISPLAY. Usage: start_xvfb SCREEN (e.g. 1280x1024x24)
start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_for 60 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
}

# Whether X drawable $1 shows exactly picture $2 within 30 s; each screenshot goes to $work/$3.png.
screenshot_is() {
  import -window "$1" "$3" 2>/dev/null && [ "$(compare -metric AE "$3" "$2" null: 2>&1)" = "0" ]
}
shows() {
  wait_for 30 screenshot_is "$1" "$2" "$work/$3.png"
}
