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
# The first row, at the default rate, is the yardstick for the rest: a loaded machine makes every
# run late alike, so each takes no less than its time and no more than the yardstick's share of it.
# The sanitizer build runs every step several times slower and unevenly: there a run is checked for
# being on time or late, never early, with a looser bound on how late.
late_factor=1.4
[ -n "${LIGHTSHOW_SANITIZED:-}" ] && late_factor=3
base_ms=
for row in "${cases[@]}"; do
  read -r fps speed steps want <<<"$row"
  t0=$(date +%s%N)
  "$lightshow" play --display none --fps "$fps" --speed "$speed" -n "$steps" || fail "play --fps $fps failed"
  ms=$((($(date +%s%N) - t0) / 1000000))
  want_ms=$(awk -v s="$want" 'BEGIN { print int(s * 1000) }')
  [ -n "$base_ms" ] || base_ms=$ms
  late_ms=$(awk -v b="$base_ms" -v s="$want" -v f="$late_factor" 'BEGIN { print int(b * s * f + 150) }')
  [ "$ms" -ge $((want_ms * 85 / 100)) ] && [ "$ms" -le "$late_ms" ] ||
    fail "--fps $fps --speed $speed: $steps steps took $ms ms, not about $want_ms (the first row took $base_ms)"
  echo "ok: --fps $fps --speed $speed: $steps steps in $ms ms"
done
"$lightshow" play --display none --speed 0 -n 1 2>/dev/null && fail "--speed 0 was taken"

exit 0
