#!/usr/bin/env bash
# `lightshow play --root` and `--window-id` under Xvfb: the root window, and a window the test
# makes as a screensaver daemon would, each show exactly the headless render of the same frame at
# their size; a resized window is drawn at its new size; an unmapped and mapped again window
# shows the right frame; XSCREENSAVER_WINDOW names the window --root draws in; SIGTERM ends the
# show with exit 143 (as every end signal ends every command: 128 + its number) and no shared
# memory left; a window made far larger than the screen is drawn at the screen's size, in little
# memory, and still ends at once; bad IDs are refused with a clear message; and the X server
# going away under a show with LED lights ends it in order: E1.31's stream-terminated packets,
# one line, exit 1.
# Exits 77 (skipped) without Xvfb, xdotool or ImageMagick.
# Usage: x11_test.sh LIGHTSHOW X_WINDOW_HELPER
set -u
lightshow=$1
helper=$2
for tool in Xvfb xdotool import compare ipcs; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
xvfb_pid=
play_pid=
helper_pid=
cleanup() {
  [ -n "$play_pid" ] && kill "$play_pid" 2>/dev/null
  if [ -n "$helper_pid" ]; then  # its input closed, the test window goes and the helper ends
    [ -n "${HELPER[1]:-}" ] && eval "exec ${HELPER[1]}>&-"
    for _ in $(seq 40); do kill -0 "$helper_pid" 2>/dev/null || break; sleep 0.05; done
    kill "$helper_pid" 2>/dev/null
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/play.err" ] && sed 's/^/  play: /' "$work/play.err"; exit 1; }

. "$(dirname "$0")/display.sh"
start_xvfb 800x600x24
unset XSCREENSAVER_WINDOW WAYLAND_DISPLAY XDG_SESSION_TYPE

# Starts play with the given arguments, paused at frame $frame once it wrote its canvas.
frame=75
start_play() {
  rm -f "$work/canvas.png"
  "$lightshow" play --verbose --pause-at $frame --screenshot "$work/canvas.png" "$@" \
    >"$work/play.out" 2>"$work/play.err" &
  play_pid=$!
  wait_for 60 test -f "$work/canvas.png" || fail "play $* wrote no canvas for frame $frame"
}
# Ends play with a signal (default SIGTERM): promptly, with 128 + its number, no shared-memory
# segment left. Usage: stop_play [SIGNAL STATUS]
stop_play() {
  local pid=$play_pid sig=${1:-TERM} want=${2:-143}
  kill -"$sig" "$play_pid"
  for _ in $(seq 40); do kill -0 "$play_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$play_pid" 2>/dev/null && fail "SIG$sig did not end the show within 2 s"
  wait "$play_pid"
  local status=$?
  play_pid=
  [ $status -eq "$want" ] || fail "play exited with $status after SIG$sig, not $want"
  # No segment that play made is left (its creator's process ID is in the third column).
  ipcs -m -p | awk -v pid="$pid" '$3 == pid { found = 1 } END { exit !found }' &&
    fail "a shared-memory segment of play was left behind"
  return 0
}
# Whether screenshot $1 of X drawable $2 equals the headless render at size $3 (within 30 s).
same_as_render() {
  local shot=$1 drawable=$2 size=$3
  "$lightshow" render --no-buttons --frames $frame --size "$size" --out "$work/headless_$size.png" || fail "render failed"
  shows "$drawable" "$work/headless_$size.png" "$shot"
}

# The root window as wallpaper, at the screen's size.
start_play --root
same_as_render root root 800x600 || fail "the root window differs from the headless render at 800x600"
grep -q "shared memory" "$work/play.err" || fail "MIT-SHM was not used under Xvfb"
stop_play
echo "ok: --root shows the frame as rendered headless, and SIGTERM ends it with exit 143"

# A window made by someone else, by its ID; then resized, unmapped and mapped again.
coproc HELPER { "$helper" 400 300 2>/dev/null; }
helper_pid=$HELPER_PID
read -r window <&"${HELPER[0]}" || fail "the test window was not made"
start_play --window-id "$window"
same_as_render window "$window" 400x300 || fail "window $window differs from the headless render at 400x300"
# Named for the show while it draws there, and given its own name back when the show ends.
named() { [ "$(xdotool getwindowname "$window")" = "$1" ]; }
named "lightshow: shipped build" || fail "window $window is named \"$(xdotool getwindowname "$window")\" during the show"
xdotool windowsize "$window" 300 420
same_as_render resized "$window" 300x420 || fail "after a resize the window differs from the render at 300x420"
xdotool windowunmap --sync "$window"
sleep 0.2
xdotool windowmap --sync "$window"
same_as_render remapped "$window" 300x420 || fail "mapped again, the window does not show frame $frame"
stop_play HUP 129
wait_for 10 named lightshow-test-window || fail "window $window kept the name \"$(xdotool getwindowname "$window")\""
echo "ok: --window-id draws in that window, named for the show, follows its size, and shows the right frame when mapped again"

# The window made far larger than the screen: drawn at the screen's size (what shows of it on the
# root is the render at 800x600), in little memory, and SIGTERM still ends the show at once.
xdotool windowsize "$window" 20000 20000
start_play --window-id "$window"
same_as_render huge root 800x600 || fail "a 20000x20000 window does not show the render at 800x600"
grep -q "is 20000x20000; drawing 800x600" "$work/play.err" || fail "play did not say it draws 800x600 of it"
peak_kb=$(awk '/^VmHWM/ { print $2 }' "/proc/$play_pid/status")
[ "$peak_kb" -lt 400000 ] || fail "a 20000x20000 window took $peak_kb kB"
stop_play
echo "ok: a 20000x20000 window is drawn at the screen's 800x600 (peak $((peak_kb / 1024)) MiB) and ends at once"

# A screensaver daemon's way: --root with XSCREENSAVER_WINDOW (decimal here) draws in that window.
xdotool windowsize "$window" 400 300
import -window root "$work/root_before.png"
XSCREENSAVER_WINDOW=$((window)) start_play --root
same_as_render saver "$window" 400x300 || fail "XSCREENSAVER_WINDOW's window does not show the frame"
grep -q "drawing in window $window" "$work/play.err" || fail "play did not say it draws in $window"
import -window root "$work/root_after.png"
for shot in root_before root_after; do convert "$work/$shot.png" -crop 380x580+410+10 "$work/${shot}_part.png"; done
[ "$(compare -metric AE "$work/root_before_part.png" "$work/root_after_part.png" null: 2>&1)" = "0" ] ||
  fail "with XSCREENSAVER_WINDOW set the root window was drawn on too"
stop_play
echo "ok: --root with XSCREENSAVER_WINDOW draws in that window"

# IDs that are no window: garbage text is a bad command line (2), an unknown window bad input (1).
check_refused() {
  local want=$1 message=$2
  shift 2
  "$lightshow" play "$@" >"$work/bad.out" 2>"$work/bad.err"
  local status=$?
  [ $status -eq "$want" ] || fail "play $* exited with $status, not $want: $(cat "$work/bad.err")"
  grep -q "$message" "$work/bad.err" || fail "play $* said: $(cat "$work/bad.err")"
}
check_refused 2 "not a window ID" --window-id banana
check_refused 2 "not a window ID" --window-id 0x
check_refused 2 "not a window ID" --window-id 0
check_refused 1 "window 0x7ffffff does not exist" --window-id 0x7ffffff
XSCREENSAVER_WINDOW=nonsense check_refused 1 "XSCREENSAVER_WINDOW is \"nonsense\"" --root
DISPLAY=:97 check_refused 1 'cannot open display ":97"' --root
echo "ok: bad window IDs and displays are refused with a clear message"

# No usable display for a window: asked for outright, one line naming it and exit 1 (never a
# window drawn nowhere, never the display libraries' own complaints); asked for by default, the
# same reason before the fallback to the terminal, which needs a terminal on stdout.
one_line() { [ "$(wc -l <"$work/bad.err")" -eq 1 ] || fail "more than one line: $(cat "$work/bad.err")"; }
for env in "DISPLAY=:97" "DISPLAY=" "SDL_VIDEODRIVER=offscreen" "SDL_VIDEODRIVER=dummy"; do
  env -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY $env "$lightshow" play --display window >"$work/bad.out" 2>"$work/bad.err"
  status=$?
  [ $status -eq 1 ] || fail "$env play --display window exited with $status: $(cat "$work/bad.err")"
  one_line
done
DISPLAY=:97 check_refused 1 '^lightshow: cannot open display ":97"$' --display window
DISPLAY=:97 check_refused 1 'no window could be opened (cannot open display ":97")'
one_line
echo "ok: no usable display is no window, said in one line"

# The X server goes away under `play --root --lights`: the show ends through its usual path. An
# E1.31 receiver on the loopback counts the data packets and the stream-terminated ones.
python3 - "$work/rx" <<'EOF' &
import os, select, socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1] + ".port")
data = ended = 0
while ended < 3 and select.select([s], [], [], 20)[0]:
    p = s.recv(2048)
    if len(p) > 112 and p[112] & 0x40:
        ended += 1
    else:
        data += 1
        if data == 10:  # the show is well under way: the test may take the X server away
            open(sys.argv[1] + ".started", "w").close()
with open(sys.argv[1], "w") as f:
    f.write(f"{data} {ended}\n")
EOF
rx_pid=$!
wait_for 30 test -f "$work/rx.port" || fail "the E1.31 receiver did not start"
printf '{"outputs": [{"protocol": "e131", "host": "127.0.0.1", "port": %s, "pixels": [{"lights": "drita", "to": 33}]}]}' \
  "$(cat "$work/rx.port")" >"$work/lights.json"
"$lightshow" play --root --lights "$work/lights.json" >"$work/play.out" 2>"$work/play.err" &
play_pid=$!
wait_for 60 test -f "$work/rx.started" || fail "the receiver got no packets from play --root --lights"
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null
xvfb_pid=
for _ in $(seq 40); do kill -0 "$play_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$play_pid" 2>/dev/null && fail "play did not end within 2 s of the X server"
wait "$play_pid"
status=$?
play_pid=
wait "$rx_pid"
read -r data ended <"$work/rx"
[ "$status" -eq 1 ] || fail "play exited with $status when the X server went away, not 1"
[ "$(cat "$work/play.err")" = "lightshow: the X display went away" ] || fail "play said: $(cat "$work/play.err")"
[ "$data" -ge 10 ] && [ "$ended" -eq 3 ] || fail "the receiver got $data data and $ended terminated packets"
echo "ok: the X server going away ends the show in order: $data data packets, $ended terminated, exit 1"
