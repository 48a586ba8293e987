#!/usr/bin/env bash
# `lightshow play --background` on a real Wayland compositor: headless sway (run as a user that is
# not root, pixman renderer) with two outputs of different sizes. Each output's screenshot (grim)
# equals the headless render at that output's size; one output resized and the other at scale 2
# are drawn anew at their new sizes; an output covered by a fullscreen window gets no frame
# callbacks and is not drawn at all until it shows again, then at the right frame; --root on
# Wayland is the same background, and --layer bottom is taken; --span puts one picture of the
# outputs' bounding box across them, each showing its part; SIGTERM ends it with exit 0; no
# compositor is a clear error.
# Usage: wayland_test.sh LIGHTSHOW
set -u
lightshow=$1
. "$(dirname "$0")/test_user.sh"
. "$(dirname "$0")/wait.sh"
for tool in sway swaymsg grim compare setpriv; do
  command -v "$tool" >/dev/null || missing_peer "$tool is not installed"
done

work=$(mktemp -d)
chmod 755 "$work"
sway_pid=
play_pid=
window_pid=
cleanup() {
  for pid in $window_pid $play_pid $sway_pid; do kill "$pid" 2>/dev/null; done
  [ -n "$sway_pid" ] && wait "$sway_pid" 2>/dev/null
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$work/play.err" ] && grep -v '^\[' "$work/play.err" | sed 's/^/  play: /'
  [ -f "$work/sway.log" ] && grep -E 'ERROR|error' "$work/sway.log" | grep -v -i -E 'drm|xwayland' | sed 's/^/  sway: /'
  exit 1
}

# The compositor, as the test user, in a runtime folder of that user's own; its clients here
# (play, grim, swaymsg) reach it by the socket's full path.
runtime=$work/runtime
mkdir -m 700 "$runtime"
[ "$(id -u)" -eq 0 ] && chown "$test_user" "$runtime"
cat >"$work/sway.conf" <<'EOF'
output HEADLESS-1 resolution 640x480 position 0 0
output HEADLESS-2 resolution 320x400 position 640 0
EOF
chmod 644 "$work/sway.conf"
"${as_test_user[@]}" env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless \
  WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=2 sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
sway_pid=$!
socket=
sway_started() {
  socket=$(find "$runtime" -maxdepth 1 -type s -name 'wayland-*' | head -n1)
  compgen -G "$runtime/sway-ipc.*" >/dev/null && [ -n "$socket" ]
}
wait_for 60 sway_started || fail "sway did not start"
[ "$(stat -c %U "$socket")" = "$test_user" ] || fail "sway does not run as $test_user"
export WAYLAND_DISPLAY=$socket SWAYSOCK
SWAYSOCK=$(compgen -G "$runtime/sway-ipc.*")
unset DISPLAY XSCREENSAVER_WINDOW

frame=75
# Starts play with the given arguments, paused at frame $frame once it drew it.
start_play() {
  rm -f "$work/canvas.png"
  WAYLAND_DEBUG=1 "$lightshow" play --verbose --pause-at $frame --screenshot "$work/canvas.png" "$@" \
    >"$work/play.out" 2>"$work/play.err" &
  play_pid=$!
  wait_for 60 test -f "$work/canvas.png" || fail "play $* did not reach frame $frame"
}
stop_play() {
  kill -TERM "$play_pid"
  for _ in $(seq 40); do kill -0 "$play_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$play_pid" 2>/dev/null && fail "SIGTERM did not end the show within 2 s"
  wait "$play_pid"
  local status=$?
  play_pid=
  [ $status -eq 143 ] || fail "play exited with $status after SIGTERM, not 143"
}
# Whether output $1 shows the headless render at size $2, within 30 s.
screenshot_is() {
  grim -o "$1" "$work/$1.png" 2>/dev/null && [ "$(compare -metric AE "$work/$1.png" "$2" null: 2>&1)" = "0" ]
}
output_shows() {
  local out=$1 size=$2
  [ -f "$work/render_$size.png" ] || "$lightshow" render --no-buttons --frames $frame --size "$size" --out "$work/render_$size.png"
  wait_for 30 screenshot_is "$out" "$work/render_$size.png"
}

start_play --background
output_shows HEADLESS-1 640x480 || fail "HEADLESS-1 differs from the headless render at 640x480"
output_shows HEADLESS-2 320x400 || fail "HEADLESS-2 differs from the headless render at 320x400"
grep -q "Wayland background on 2 output(s), background layer" "$work/play.err" || fail "not on the background layer"
grep -q 'set_input_region' "$work/play.err" || fail "the background did not give up input"
echo "ok: --background shows the frame on each of two outputs as rendered headless at its size"

swaymsg output HEADLESS-2 resolution 400x300 >/dev/null
swaymsg output HEADLESS-1 scale 2 >/dev/null
output_shows HEADLESS-2 400x300 || fail "resized to 400x300, HEADLESS-2 differs from the render at that size"
output_shows HEADLESS-1 640x480 || fail "at scale 2, HEADLESS-1 differs from the render at 640x480"
grep -q "output HEADLESS-1: 320x240 at scale 2" "$work/play.err" || fail "play did not follow the scale"
stop_play
echo "ok: a resized output and one at scale 2 are drawn anew at their sizes; SIGTERM ends the show as it should (143)"

# The covering window is the program's own SDL window; a sanitizer build's is too slow under
# Mesa to serve (it shows late or not at all), so that build leaves this part to the plain one.
if ldd "$lightshow" | grep -q libasan; then
  echo "ok: (the covered output is checked in the build without sanitizers)"
else
# Frame callbacks: a fullscreen window covers HEADLESS-1, whose surface then gets none and is
# not drawn at all (no buffer attached, the lines libwayland writes of each request), while
# HEADLESS-2 goes on; uncovered, it shows the show where it stands.
swaymsg output HEADLESS-1 scale 1 >/dev/null
swaymsg output HEADLESS-2 resolution 320x400 >/dev/null
WAYLAND_DEBUG=1 "$lightshow" play --background --verbose >"$work/play.out" 2>"$work/play.err" &
play_pid=$!
surface_of() { # the wl_surface on output $1, from the requests play made
  local out
  out=$(grep -o "wl_output@[0-9]*\.name(\"$1\")" "$work/play.err" | head -n1 | cut -d. -f1)
  grep -o "get_layer_surface(new id zwlr_layer_surface_v1@[0-9]*, wl_surface@[0-9]*, $out," "$work/play.err" |
    head -n1 | grep -o 'wl_surface@[0-9]*'
}
# libwayland writes a request's line in several pieces: a line is read once it is whole.
surfaces_made() {
  one=$(surface_of HEADLESS-1)
  two=$(surface_of HEADLESS-2)
  [ -n "$one" ] && [ -n "$two" ]
}
wait_for 60 surfaces_made || fail "no background surface on each output"
attaches() { grep -c -- "-> $1\.attach(" "$work/play.err"; }
SDL_VIDEODRIVER=wayland "$lightshow" play --display window --fullscreen >"$work/window.out" 2>&1 &
window_pid=$!
# The window shown full screen: a view named for the shipped build, fullscreen and visible, in sway's tree.
covering() {
  swaymsg -t get_tree | python3 -c '
import json, sys
def views(n):
    yield n
    for k in n.get("nodes", []) + n.get("floating_nodes", []):
        yield from views(k)
sys.exit(0 if any(v.get("name") == "lightshow: shipped build" and v.get("fullscreen_mode") == 1 and v.get("visible")
                  for v in views(json.load(sys.stdin))) else 1)'
}
wait_for 60 covering || fail "the fullscreen window did not show: $(head -c 600 "$work/window.out")"
# Once the window shows, HEADLESS-1 stops being drawn: it is taken as covered once it went undrawn
# while HEADLESS-2 was drawn 10 times (a show slowed by a busy machine is no cover); then it
# stays undrawn while HEADLESS-2 is drawn 60 times more, about a second of the show.
drawn_past() { [ "$(attaches "$1")" -ge "$2" ]; }
quiet_while_two_drawn() { # HEADLESS-1 undrawn while HEADLESS-2 is drawn $1 times
  local one_at two_at
  one_at=$(attaches "$one")
  two_at=$(attaches "$two")
  wait_for 30 drawn_past "$two" $((two_at + $1)) || fail "HEADLESS-2 was not drawn while HEADLESS-1 was covered"
  [ "$(attaches "$one")" -eq "$one_at" ]
}
wait_for 60 quiet_while_two_drawn 10 || fail "covered, HEADLESS-1 went on being drawn"
quiet_while_two_drawn 60 || fail "covered, HEADLESS-1 was drawn on"
before_one=$(attaches "$one")
kill "$window_pid"
wait "$window_pid" 2>/dev/null
window_pid=
wait_for 30 drawn_past "$one" $((before_one + 1)) || fail "uncovered, HEADLESS-1 was not drawn again"
stop_play
echo "ok: an output covered by a fullscreen window is not drawn until it shows again"
fi

# --span: one picture of the layout's bounding box, each output showing its part. HEADLESS-2 is
# moved down so the outputs' tops differ too: the box is 960x480, and HEADLESS-2's part of it is
# 320x400 at 640,80 (the box's corner below it belongs to no output).
swaymsg output HEADLESS-1 scale 1 resolution 640x480 position 0 0 >/dev/null
swaymsg output HEADLESS-2 scale 1 resolution 320x400 position 640 80 >/dev/null
# The show starts once sway has the layout in place, so it learns the outputs as the test sets them.
laid_out() {
  swaymsg -t get_outputs | python3 -c '
import json, sys
want = {"HEADLESS-1": (0, 0, 640, 480), "HEADLESS-2": (640, 80, 320, 400)}
got = {o["name"]: (o["rect"]["x"], o["rect"]["y"], o["rect"]["width"], o["rect"]["height"])
       for o in json.load(sys.stdin) if o.get("scale") == 1}
sys.exit(0 if all(got.get(k) == v for k, v in want.items()) else 1)'
}
wait_for 30 laid_out || fail "sway did not take the two outputs' layout: $(swaymsg -t get_outputs)"
"$lightshow" render --no-buttons --frames $frame --size 960x480 --out "$work/render_span.png"
# Whether the part $1 (WxH+X+Y) of the whole layout's screenshot equals that part of the render.
part_is() {
  convert "$work/layout.png" -crop "$1" +repage "$work/layout_part.png" &&
    convert "$work/render_span.png" -crop "$1" +repage "$work/render_part.png" &&
    [ "$(compare -metric AE "$work/layout_part.png" "$work/render_part.png" null: 2>&1)" = "0" ]
}
layout_shows_span() {
  grim "$work/layout.png" 2>/dev/null && part_is 640x480+0+0 && part_is 320x400+640+80
}
start_play --background --span
grep -q "Wayland background on 2 output(s), background layer, one picture across them" "$work/play.err" ||
  fail "--span did not ask for one picture across the outputs"
grep -q "output HEADLESS-2 lies at 640,80" "$work/play.err" || fail "--span did not learn where HEADLESS-2 lies"
# An output whose frame was not due when the paused picture was drawn gets it once it is due (it
# once kept the frame before). When a part differs, the failure says which, by how many pixels,
# whether the show's own canvas equals the render, and the placements the show was told.
if ! wait_for 30 layout_shows_span; then
  differs() {
    convert "$work/$1" -crop "$2" +repage "$work/a.png" && convert "$work/render_span.png" -crop "$2" +repage "$work/b.png" &&
      compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1
  }
  fail "--span: the layout differs from the 960x480 render cut into the outputs' parts:" \
    "HEADLESS-1 $(differs layout.png 640x480+0+0) pixels, HEADLESS-2 $(differs layout.png 320x400+640+80)," \
    "the show's canvas $(compare -metric AE "$work/canvas.png" "$work/render_span.png" null: 2>&1); placements told:" \
    "$(grep -o "output [^ ]* lies at [0-9,]*\|output [^ ]*: [0-9x]* at scale [0-9]*" "$work/play.err" | tr '\n' ';')"
fi
[ "$(identify -format %wx%h "$work/canvas.png")" = "960x480" ] || fail "--span: the canvas is not the layout's 960x480"
stop_play
echo "ok: --span shows one 960x480 picture across two outputs, each its part"

start_play --root --layer bottom
grep -q "Wayland background on 2 output(s), bottom layer" "$work/play.err" || fail "--root --layer bottom on Wayland"
output_shows HEADLESS-1 640x480 || fail "--root on Wayland differs from the headless render"
stop_play
echo "ok: --root on Wayland is the background, on the bottom layer when asked"

WAYLAND_DISPLAY=$work/nothing-here "$lightshow" play --background >"$work/bad.out" 2>"$work/bad.err"
status=$?
[ $status -eq 1 ] || fail "no compositor: exit $status"
grep -q "cannot connect to the Wayland display \"$work/nothing-here\"" "$work/bad.err" ||
  fail "no compositor: $(cat "$work/bad.err")"
echo "ok: no compositor is a clear error"
