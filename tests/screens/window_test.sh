#!/usr/bin/env bash
# `lightshow play` in a real X window (Xvfb): the window's screenshot equals, pixel for pixel, the
# headless render of the same frame and the canvas play itself wrote; the button under the pointer
# lights up; a mouse click on the button switches the scene; a pause shows in the title and on
# the picture; the title names the build that plays (the shipped one, or a file's path); q ends the show with exit 0; a --size larger than the display is shrunk to fit;
# SIGHUP and SIGTERM end it with 129 and 143. Exits 77 (skipped) without Xvfb, xdotool or
# ImageMagick.
# Usage: window_test.sh LIGHTSHOW
set -u
lightshow=$1
for tool in Xvfb xdotool import compare; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
xvfb_pid=
play_pid=
cleanup() {
  [ -n "$play_pid" ] && kill "$play_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/play.err" ] && sed 's/^/  play: /' "$work/play.err"; exit 1; }

. "$(dirname "$0")/display.sh"
start_xvfb 1280x1024x24
unset SDL_VIDEODRIVER WAYLAND_DISPLAY

frame=90
"$lightshow" play --size 540x960 --verbose --pause-at $frame --screenshot "$work/canvas.png" \
  >"$work/play.out" 2>"$work/play.err" &
play_pid=$!
wait_for 60 test -f "$work/canvas.png" || fail "play wrote no canvas for frame $frame"
window=$(xdotool search --sync --onlyvisible --name '^lightshow: shipped build( \(paused\))?$' | head -n1)
[ -n "$window" ] || fail "no window named for the shipped build"
"$lightshow" render --frames $frame --size 540x960 --out "$work/headless.png" || fail "render failed"
differing=$(compare -metric AE "$work/canvas.png" "$work/headless.png" null: 2>&1)
[ "$differing" = "0" ] || fail "the canvas and the headless render differ in $differing pixels"
shows "$window" "$work/headless.png" window ||
  fail "the window and the headless render differ in $(compare -metric AE "$work/window.png" "$work/headless.png" null: 2>&1) pixels"
echo "ok: the window shows frame $frame exactly as rendered headless"

# Resized while paused: the canvas is made afresh at the new size, the scene fitted into it.
xdotool windowsize "$window" 720 640
"$lightshow" render --frames $frame --size 720x640 --out "$work/headless_resized.png" || fail "render failed"
shows "$window" "$work/headless_resized.png" resized ||
  fail "after a resize to 720x640 the window differs from the headless render at that size"
echo "ok: after a resize the window shows the frame fitted to its new size"
xdotool windowsize "$window" 540 960
shows "$window" "$work/headless.png" restored || fail "back at 540x960 the window differs from the headless render"

# The pointer over the button lights it (the rest of the picture stays the frame), and moving
# away gives the frame exactly as rendered again.
xdotool mousemove --window "$window" 270 880
# A slow build (the sanitizers) may be caught between two pictures: wait for the lit one.
convert "$work/headless.png" -crop 540x800+0+0 "$work/headless_top.png"
lit= away=
for _ in $(seq 60); do
  sleep 0.1
  import -window "$window" "$work/hover.png" 2>/dev/null || continue
  [ "$(compare -metric AE "$work/hover.png" "$work/headless.png" null: 2>&1)" != "0" ] || continue
  lit=1
  convert "$work/hover.png" -crop 540x800+0+0 "$work/hover_top.png"
  [ "$(compare -metric AE "$work/hover_top.png" "$work/headless_top.png" null: 2>&1)" = "0" ] && { away=; break; }
  away=1
done
[ -n "$lit" ] || fail "the button under the pointer looks as it does headless"
[ -z "$away" ] || fail "hovering the button changed the picture away from it"
xdotool mousemove --window "$window" 20 20
shows "$window" "$work/headless.png" unhover || fail "with the pointer away the window differs from the headless render"
echo "ok: the button under the pointer lights up, and only it"

# Resume, then click the garland's button (at 270, 880 in a 540x960 window): the tree comes.
xdotool key --window "$window" space
xdotool mousemove --window "$window" 270 880 click 1
wait_for 30 grep -q 'scene 1 (scenes/tree.json)' "$work/play.err" || fail "the click did not switch to the tree"
echo "ok: a click on the button switched the scene"

# Space pauses: the title says so, and a mark the headless render never draws shows in the corner.
xdotool key --window "$window" space
titled() { xdotool getwindowname "$window" | grep -q "^$1\$"; }
wait_for 30 titled 'lightshow: shipped build (paused)' || fail "pausing did not show in the title: $(xdotool getwindowname "$window")"
marked() {
  import -window "$window" "$work/paused.png" 2>/dev/null &&
    convert "$work/paused.png" -crop 80x80+460+0 +repage -format '%[fx:maxima.r]' info: >"$work/mark" 2>/dev/null &&
    awk '{ exit !($1 > 0.8) }' "$work/mark"
}
wait_for 30 marked || fail "no pause mark in the top-right corner"
xdotool key --window "$window" space
wait_for 30 titled 'lightshow: shipped build' || fail "resuming left the title as paused"
echo "ok: a pause shows in the title and as a mark on the picture"

xdotool key --window "$window" q 2>/dev/null
for _ in $(seq 100); do kill -0 "$play_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$play_pid" 2>/dev/null && fail "q did not end the show"
wait "$play_pid"
status=$?
play_pid=
[ $status -eq 0 ] || fail "play exited with $status"
cp "$work/play.err" "$work/play.err.shipped"
echo "ok: q ended the show with exit 0"

# Another build, here a scene file on its own: the title and --verbose name its file.
mkdir "$work/my show"
cp -r "$(dirname "$0")/../../assets/." "$work/my show/"
cp "$work/my show/scenes/tree.json" "$work/my show/scenes/mine.json"
rm -f "$work/mine.png"
(cd "$work/my show" && exec "$lightshow" play --verbose --size 270x480 --pause-at 3 --screenshot "$work/mine.png" \
  scenes/mine.json) >"$work/play.out" 2>"$work/play.err" &
play_pid=$!
wait_for 60 test -f "$work/mine.png" || fail "play of a scene file wrote no canvas"
mine="$(cd "$work/my show" && pwd -P)/scenes/mine.json"
[ -n "$(xdotool search --onlyvisible --name "^lightshow: $mine\$")" ] ||
  fail "no window titled for $mine: $(xdotool search --onlyvisible --name '^lightshow' getwindowname %@)"
grep -qxF "lightshow: playing $mine" "$work/play.err" || fail "--verbose did not name $mine"
grep -qx "lightshow: playing the shipped build, .*assets/build.json" "$work/play.err.shipped" ||
  fail "--verbose did not name the shipped build: $(head -3 "$work/play.err.shipped")"
kill "$play_pid"
wait "$play_pid" 2>/dev/null
play_pid=
echo "ok: the title and --verbose say which build plays: the shipped build, or a file's path"

# A --size larger than the display is shrunk to fit, keeping its shape, and --verbose says so.
"$lightshow" play --size 2000x4000 --verbose --exit-after 2 >"$work/big.out" 2>"$work/big.err" ||
  fail "play --size 2000x4000 failed: $(cat "$work/big.err")"
grep -q -- '--size 2000x4000 is larger than the display' "$work/big.err" || fail "no note about the shrunk size"
size=$(sed -n 's/.*the window is \([0-9]*x[0-9]*\).*/\1/p' "$work/big.err")
w=${size%x*}
h=${size#*x}
[ -n "$size" ] && [ "$h" -le 1024 ] && [ $((w * 2 - h)) -ge -1 ] && [ $((w * 2 - h)) -le 1 ] ||
  fail "the shrunk window is $size, not 1:2 within the 1280x1024 screen"
echo "ok: a --size larger than the display is shrunk to $size, keeping its shape"


# The end signals end the window's show as every other screen's: in order, with 128 + the signal
# (SIGINT and SIGQUIT are ignored by a script's background jobs; the other tests send those).
for case in "HUP 129" "TERM 143"; do
  set -- $case
  rm -f "$work/sig.png"
  "$lightshow" play --size 270x480 --pause-at 3 --screenshot "$work/sig.png" >"$work/sig.out" 2>"$work/sig.err" &
  play_pid=$!
  for _ in $(seq 200); do [ -f "$work/sig.png" ] && break; sleep 0.05; done  # the show is under way
  [ -f "$work/sig.png" ] || fail "SIG$1: the window's show did not start"
  kill -"$1" "$play_pid"
  for _ in $(seq 40); do kill -0 "$play_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$play_pid" 2>/dev/null && fail "SIG$1 did not end the window's show within 2 s"
  wait "$play_pid" 2>/dev/null
  status=$?
  play_pid=
  [ "$status" -eq "$2" ] || fail "SIG$1: play exited with $status, not $2: $(cat "$work/sig.err")"
done
echo "ok: SIGHUP and SIGTERM end the window's show with 129 and 143"

# A kiosk: --fullscreen with no window manager (this bare Xvfb) covers the screen by itself, at
# 0,0 and the screen's size, showing the frame as rendered at that size; f leaves full screen
# and f again covers the screen once more.
"$lightshow" play --fullscreen --pause-at $frame --screenshot "$work/kiosk.png" >"$work/play.out" 2>"$work/play.err" &
play_pid=$!
for _ in $(seq 200); do [ -f "$work/kiosk.png" ] && break; sleep 0.05; done
window=$(xdotool search --sync --onlyvisible --name '^lightshow: shipped build$' | head -n1)
geometry() { xdotool getwindowgeometry "$window" | tr -s ' \n' ' '; }
covers() { for _ in $(seq 40); do geometry | grep -q "Position: 0,0 (screen: 0) Geometry: 1280x1024" && return 0; sleep 0.05; done; return 1; }
covers || fail "--fullscreen with no window manager: $(geometry)"
"$lightshow" render --frames $frame --size 1280x1024 --out "$work/headless_screen.png" || fail "render failed"
shows "$window" "$work/headless_screen.png" kiosk || fail "the kiosk window differs from the render at 1280x1024"
xdotool windowfocus --sync "$window" key f
for _ in $(seq 40); do geometry | grep -q "Geometry: 540x960" && break; sleep 0.05; done
geometry | grep -q "Geometry: 540x960" || fail "f did not leave full screen: $(geometry)"
xdotool windowfocus --sync "$window" key f
covers || fail "f did not cover the screen again: $(geometry)"
kill "$play_pid"
wait "$play_pid" 2>/dev/null
play_pid=
echo "ok: with no window manager, --fullscreen covers the screen and f toggles it"
