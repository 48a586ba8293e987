#!/usr/bin/env bash
# `lightshow play --root` on an X server that reports two monitors (Xorg with the dummy video
# driver: Xvfb ignores RandR monitors): each monitor shows the frame as rendered headless at that
# monitor's size; a monitor removed is followed (the one left is filled, the rest cleared); with
# --span one picture covers the whole root. Xorg needs root here (its wrapper lets no one else
# start it without a console).
# Usage: monitors_test.sh LIGHTSHOW
set -u
lightshow=$1
. "$(dirname "$0")/test_user.sh"
. "$(dirname "$0")/wait.sh"
for tool in Xorg xrandr import compare convert; do
  command -v "$tool" >/dev/null || missing_peer "$tool is not installed"
done
[ -f /usr/lib/xorg/modules/drivers/dummy_drv.so ] || missing_peer "the dummy video driver is not installed"
[ "$(id -u)" -eq 0 ] || missing_peer "Xorg can be started by root only"

work=$(mktemp -d)
xorg_pid=
play_pid=
cleanup() {
  [ -n "$play_pid" ] && kill "$play_pid" 2>/dev/null
  [ -n "$xorg_pid" ] && kill "$xorg_pid" 2>/dev/null && wait "$xorg_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/play.err" ] && sed 's/^/  play: /' "$work/play.err"; exit 1; }

cat >"$work/xorg.conf" <<'EOF'
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 64000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 1440 600
  EndSubSection
EndSection
EOF
exec 3>"$work/display"
Xorg -noreset -nolisten tcp -displayfd 3 -config "$work/xorg.conf" -logfile "$work/xorg.log" >/dev/null 2>&1 &
xorg_pid=$!
wait_for 60 test -s "$work/display" || fail "Xorg did not start: $(tail -n 5 "$work/xorg.log")"
export DISPLAY=":$(head -n1 "$work/display")"
unset XSCREENSAVER_WINDOW WAYLAND_DISPLAY XDG_SESSION_TYPE
# Two monitors side by side, of different sizes, on a root of 1440x600.
xrandr --fb 1440x600 && xrandr --setmonitor left 800/200x600/150+0+0 DUMMY0 &&
  xrandr --setmonitor right 640/160x480/120+800+0 none || fail "xrandr could not set two monitors"
[ "$(xrandr --listmonitors | head -n1)" = "Monitors: 2" ] || fail "the server does not report two monitors"

frame=75
start_play() {
  rm -f "$work/canvas.png"
  "$lightshow" play --verbose --pause-at $frame --screenshot "$work/canvas.png" "$@" >"$work/play.out" 2>"$work/play.err" &
  play_pid=$!
  wait_for 60 test -f "$work/canvas.png" || fail "play $* did not reach frame $frame"
}
# Whether the root's part $1 (WxH+X+Y) is picture $2.
part_is() {
  import -window root "$work/root.png" && convert "$work/root.png" -crop "$1" +repage "$work/part.png" &&
    [ "$(compare -metric AE "$work/part.png" "$2" null: 2>&1)" = "0" ]
}
# Whether the root's part $1 (WxH+X+Y) shows the headless render at its size, within 30 s.
part_shows() {
  local size=${1%%+*}
  [ -f "$work/render_$size.png" ] ||
    "$lightshow" render --no-buttons --frames $frame --size "$size" --out "$work/render_$size.png" || fail "render failed"
  wait_for 30 part_is "$1" "$work/render_$size.png"
}

start_play --root
part_shows 800x600+0+0 || fail "the left monitor does not show the render at 800x600"
part_shows 640x480+800+0 || fail "the right monitor does not show the render at 640x480"
convert -size 640x120 xc:black "$work/black.png"
import -window root "$work/root.png" && convert "$work/root.png" -crop 640x120+800+480 +repage "$work/below.png"
[ "$(compare -metric AE "$work/below.png" "$work/black.png" null: 2>&1)" = "0" ] || fail "the root below the right monitor is drawn on"
echo "ok: --root shows a show on each of two monitors, each at its monitor's size"

xrandr --delmonitor right || fail "xrandr could not remove a monitor"
convert -size 640x480 xc:black "$work/black.png"
wait_for 30 part_is 640x480+800+0 "$work/black.png" || fail "a removed monitor's part is still drawn"
part_shows 800x600+0+0 || fail "with one monitor left, it does not show the render at 800x600"
kill "$play_pid"
wait "$play_pid" 2>/dev/null
play_pid=
echo "ok: a monitor removed is followed"

xrandr --setmonitor right 640/160x480/120+800+0 none || fail "xrandr could not set the monitor again"
start_play --root --span
part_shows 1440x600+0+0 || fail "--span does not show one picture across the root"
echo "ok: --span draws one picture across the monitors"
