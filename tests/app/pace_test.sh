#!/usr/bin/env bash
# `lightshow play` keeps the show's pace of 60 steps a second whatever --fps (the pictures a
# second) is, and --speed is slow or fast motion: each row runs N steps with no screen and takes
# the time the show's pace gives it (within a loose margin: a loaded machine runs late, never early).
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

exit 0
