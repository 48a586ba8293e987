#!/usr/bin/env bash
# `lightshow play` keeps the show's pace of 60 steps a second whatever --fps (the pictures a
# second) is, and --speed is slow or fast motion: each row runs N steps with no screen and takes
# the time the show's pace gives it (within a loose margin: a loaded machine runs late, never early).
# Then the scenes' turns where the show takes no input.
# Usage: pace_test.sh LIGHTSHOW
set -u
lightshow=$1
fail() { echo "FAIL: $*"; exit 1; }

#  fps  speed  steps  seconds
cases=(
  "60   1      60     1.0"
  "30   1      60     1.0"
  "10   1      60     1.0"
  "120  1      60     1.0"
  "30   2      120    1.0"
  "60   0.5    30     1.0"
)
for row in "${cases[@]}"; do
  read -r fps speed steps want <<<"$row"
  t0=$(date +%s%N)
  "$lightshow" play --display none --fps "$fps" --speed "$speed" -n "$steps" || fail "play --fps $fps failed"
  ms=$((($(date +%s%N) - t0) / 1000000))
  want_ms=$(awk -v s="$want" 'BEGIN { print int(s * 1000) }')
  [ "$ms" -ge $((want_ms * 85 / 100)) ] && [ "$ms" -le $((want_ms * 180 / 100)) ] ||
    fail "--fps $fps --speed $speed: $steps steps took $ms ms, not about $want_ms"
  echo "ok: --fps $fps --speed $speed: $steps steps in $ms ms"
done
"$lightshow" play --display none --speed 0 -n 1 2>/dev/null && fail "--speed 0 was taken"

# Where nobody can press a button, the scenes take turns: the next after --rotate seconds of the
# show (60 by default), counted in the show's steps; --rotate 0 keeps the first.
scenes() { "$lightshow" play --display none --verbose --speed 100 "$@" 2>&1 | grep -o 'frame [0-9]*: scene [0-9]' | tr '\n' ' '; }
[ "$(scenes -n 7300)" = "frame 1: scene 0 frame 3601: scene 1 frame 7202: scene 0 " ] || fail "turns: $(scenes -n 7300)"
[ "$(scenes --rotate 2 -n 130)" = "frame 1: scene 0 frame 121: scene 1 " ] || fail "--rotate 2: $(scenes --rotate 2 -n 130)"
[ "$(scenes --rotate 0 -n 4000)" = "frame 1: scene 0 " ] || fail "--rotate 0: $(scenes --rotate 0 -n 4000)"
echo "ok: with no input the scenes take turns every --rotate seconds"
exit 0
