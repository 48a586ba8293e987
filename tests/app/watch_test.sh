#!/usr/bin/env bash
# `lightshow play --watch` as a scene author uses it: a bad edit of a scene file is told on stderr
# and the show plays on; the edit put right reloads the build; a sprite changed reloads it too;
# SIGTERM still ends it with exit 143, as it ends every command. Runs with no screen (--display
# none), so it needs no display.
# Usage: watch_test.sh LIGHTSHOW ASSETS
set -u
lightshow=$1
assets=$2
work=$(mktemp -d)
play_pid=
cleanup() {
  [ -n "$play_pid" ] && kill "$play_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; sed 's/^/  play: /' "$work/play.err"; exit 1; }
wait_for() {  # wait_for COUNT TEXT: until stderr holds TEXT COUNT times
  for _ in $(seq 100); do [ "$(grep -c -- "$2" "$work/play.err")" -ge "$1" ] && return 0; sleep 0.05; done
  return 1
}

cp -r "$assets" "$work/build"
"$lightshow" play --display none --watch --verbose --build "$work/build/build.json" >/dev/null 2>"$work/play.err" &
play_pid=$!
wait_for 1 'frame 1: scene 0' || fail "the show did not start"

cp "$work/build/scenes/garland.json" "$work/garland.json"
printf '{"objects": [' >"$work/build/scenes/garland.json"
wait_for 1 'the build did not reload: .*garland.json' || fail "a bad edit was not told"
kill -0 "$play_pid" 2>/dev/null || fail "a bad edit ended the show"
grep -c 'reloaded' "$work/play.err" | grep -qx 0 || fail "a bad edit was taken as a reload"
echo "ok: a bad edit is told and the last good build plays on"

cp "$work/garland.json" "$work/build/scenes/garland.json"
wait_for 1 "lightshow: reloaded $work/build/build.json" || fail "the edit put right did not reload"
wait_for 2 'frame 1: scene 0' || fail "the reloaded build did not start its scene again"
echo "ok: the edit put right reloads the build"

cp "$work/build/sprites/lantern.png" "$work/lantern.png"
cp "$work/build/sprites/glow_0.png" "$work/build/sprites/lantern.png"
wait_for 2 "lightshow: reloaded" || fail "a changed sprite did not reload the build"
echo "ok: a changed sprite reloads the build"

kill -TERM "$play_pid"
wait "$play_pid"
status=$?
play_pid=
[ $status -eq 143 ] || fail "play exited with $status after SIGTERM"
echo "ok: SIGTERM ends a watched show with exit 143"
