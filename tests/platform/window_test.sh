#!/usr/bin/env bash
# `lightshow play` in a real X window (Xvfb): the window's screenshot equals, pixel for pixel, the
# headless render of the same frame and the canvas play itself wrote; a mouse click on the button
# switches the scene; q ends the show with exit 0. Exits 77 (skipped) without Xvfb, xdotool or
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

# A display of our own: Xvfb picks a free number and tells it on fd 3.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
unset SDL_VIDEODRIVER WAYLAND_DISPLAY

frame=90
"$lightshow" play --size 540x960 --verbose --pause-at $frame --screenshot "$work/canvas.png" \
  >"$work/play.out" 2>"$work/play.err" &
play_pid=$!
for _ in $(seq 200); do [ -f "$work/canvas.png" ] && break; sleep 0.05; done
[ -f "$work/canvas.png" ] || fail "play wrote no canvas for frame $frame"
window=$(xdotool search --sync --onlyvisible --name '^lightshow( \(paused\))?$' | head -n1)
[ -n "$window" ] || fail "no window named lightshow"
sleep 0.3  # the paused frame has been presented; let the server finish drawing it

import -window "$window" "$work/window.png" || fail "cannot take a screenshot of the window"
"$lightshow" render --frames $frame --size 540x960 --out "$work/headless.png" || fail "render failed"
for pair in "window.png headless.png" "canvas.png headless.png"; do
  set -- $pair
  differing=$(compare -metric AE "$work/$1" "$work/$2" null: 2>&1)
  [ "$differing" = "0" ] || fail "$1 and $2 differ in $differing pixels"
done
echo "ok: the window shows frame $frame exactly as rendered headless"

# Resized while paused: the canvas is made afresh at the new size, the scene fitted into it.
xdotool windowsize "$window" 720 640
"$lightshow" render --frames $frame --size 720x640 --out "$work/headless_resized.png" || fail "render failed"
same=
for _ in $(seq 60); do
  sleep 0.1
  import -window "$window" "$work/resized.png" 2>/dev/null || continue
  [ "$(compare -metric AE "$work/resized.png" "$work/headless_resized.png" null: 2>&1)" = "0" ] && { same=1; break; }
done
[ -n "$same" ] || fail "after a resize to 720x640 the window differs from the headless render at that size"
echo "ok: after a resize the window shows the frame fitted to its new size"
xdotool windowsize "$window" 540 960
sleep 0.3

# Resume, then click the garland's button (at 270, 880 in a 540x960 window): the tree comes.
xdotool key --window "$window" space
xdotool mousemove --window "$window" 270 880 click 1
for _ in $(seq 100); do grep -q 'scene 1 (scenes/tree.json)' "$work/play.err" && break; sleep 0.05; done
grep -q 'scene 1 (scenes/tree.json)' "$work/play.err" || fail "the click did not switch to the tree"
echo "ok: a click on the button switched the scene"

xdotool key --window "$window" q 2>/dev/null
for _ in $(seq 100); do kill -0 "$play_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$play_pid" 2>/dev/null && fail "q did not end the show"
wait "$play_pid"
status=$?
play_pid=
[ $status -eq 0 ] || fail "play exited with $status"
echo "ok: q ended the show with exit 0"
