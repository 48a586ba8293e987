#!/usr/bin/env bash
# Runs the real `lightshow` against what can go wrong with its outputs, end to end: standard
# output that cannot be written, a video program that writes nothing, signals in the middle of a
# render (with the real ffmpeg where present and with a stand-in on PATH), outputs that would
# replace an input, permission bits and links of replaced outputs, and `%` in output names.
# Usage: outputs.sh LIGHTSHOW
set -u
set -m  # background jobs get signals as a terminal's foreground job would (SIGINT not ignored)

lightshow=$(realpath "${1:?usage: outputs.sh LIGHTSHOW}")
here=$(cd "$(dirname "$0")" && pwd)
sprites="$here/../fixtures/load/sprites"
work=$(mktemp -d "${TMPDIR:-/tmp}/lightshow-outputs-XXXXXX")
cleanup() {
  [ -n "${tmpfs:-}" ] && umount "$tmpfs" 2>/dev/null
  umount "$work/ro" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
ok() { echo "ok   $*"; }

# A one-scene build with one sprite.
mkdir -p "$work/b/scenes" "$work/b/sprites"
cp "$sprites/red.png" "$work/b/sprites/red.png"
printf '{"scenes": ["scenes/a.json"]}' >"$work/b/build.json"
printf '{"objects": [{"name": "a", "sprite_renderer": {"sprite": "sprites/red.png"}}]}' >"$work/b/scenes/a.json"
B="$work/b/build.json"

# ---- standard output that cannot be written: exit 1 and the system's reason -----------------
full_msg="lightshow: cannot write standard output: No space left on device"
for args in "trace --frames 100" "check" "--help" "trace --help" "render --help"; do
  # shellcheck disable=SC2086  # the words are the arguments
  "$lightshow" $args >/dev/full 2>"$work/err"
  status=$?
  if [ "$status" -ne 1 ] || [ "$(cat "$work/err")" != "$full_msg" ]; then
    fail "$args >/dev/full: exit $status, stderr: $(cat "$work/err")"
  else
    ok "$args >/dev/full: exit 1"
  fi
done
if [ "$(id -u)" -eq 0 ] && mkdir "$work/small" && mount -t tmpfs -o size=64k tmpfs "$work/small" 2>/dev/null; then
  tmpfs="$work/small"
  "$lightshow" trace --frames 1000 >"$tmpfs/trace.jsonl" 2>"$work/err"
  status=$?
  if [ "$status" -ne 1 ] || [ "$(cat "$work/err")" != "$full_msg" ]; then
    fail "trace onto a full 64 KiB disk: exit $status, stderr: $(cat "$work/err")"
  else
    ok "trace onto a full 64 KiB disk: exit 1"
  fi
  # Numbered frames on a full disk: the failure leaves none of them.
  rm -f "$tmpfs/trace.jsonl"
  "$lightshow" render --frames 400 --size 270x480 --out "$tmpfs/f/f%04d.png" 2>"$work/err"
  status=$?
  if [ "$status" -ne 1 ] || [ -n "$(ls -A "$tmpfs")" ] || ! grep -q "No space left on device" "$work/err"; then
    fail "numbered frames onto a full disk: exit $status, left: $(ls -A "$tmpfs" | head -3), stderr: $(cat "$work/err")"
  else
    ok "numbered frames onto a full disk: exit 1, nothing left"
  fi
  # A GIF and a single PNG on a full disk say so with the system's reason, and leave nothing.
  head -c 60000 /dev/zero >"$tmpfs/filler"
  for o in a.gif b.png; do
    "$lightshow" render --frames 60 --size 270x480 --out "$tmpfs/$o" 2>"$work/err"
    status=$?
    if [ "$status" -ne 1 ] || [ "$(ls -A "$tmpfs")" != filler ] || ! grep -q "No space left on device" "$work/err"; then
      fail "$o onto a full disk: exit $status, left: $(ls -A "$tmpfs" | tr '\n' ' '), stderr: $(cat "$work/err")"
    else
      ok "$o onto a full disk: $(cat "$work/err")"
    fi
  done
  rm -rf "${tmpfs:?}"/*
  # Video on a disk that fills while ffmpeg writes its index: ffmpeg says so but exits 0, and the
  # file it leaves cannot be played. A failure, and nothing under the final name.
  if command -v ffmpeg >/dev/null; then
    for o in show.mp4 show.webm; do
      mount -o remount,size=100k "$tmpfs"
      "$lightshow" render --frames 240 --out "$tmpfs/$o" 2>"$work/err"
      status=$?
      if [ "$status" -ne 1 ] || [ -n "$(ls -A "$tmpfs")" ] || ! grep -q "No space left on device" "$work/err"; then
        fail "$o onto a full disk: exit $status, left: $(ls -A "$tmpfs" | tr '\n' ' '), stderr: $(cat "$work/err")"
      else
        ok "$o onto a full disk: $(cat "$work/err")"
      fi
    done
  elif [ "${CI:-}" = true ]; then
    fail "ffmpeg is missing, so video on a full disk is not tried"
  fi
else
  if [ "${CI:-}" = true ]; then fail "the full-disk cases need root to mount a small tmpfs"; fi
  echo "skip full-disk cases (they need root to mount a small tmpfs)"
fi

# ---- a video program that exits 0 without a video ------------------------------------------
mkdir -p "$work/fake-empty" "$work/fake-junk" "$work/fake-slow"
printf '#!/bin/sh\ncat >/dev/null\nexit 0\n' >"$work/fake-empty/ffmpeg"
# shellcheck disable=SC2016  # expanded by the stand-in
printf '#!/bin/sh\nfor a; do out=$a; done\ncat >/dev/null\necho junk >"${out#file:}"\n' >"$work/fake-junk/ffmpeg"
# Takes its input slowly into the output file, as a busy encoder would.
# shellcheck disable=SC2016
printf '#!/bin/sh\nfor a; do out=$a; done\nwhile dd bs=65536 count=1 status=none; do sleep 0.05; done >"${out#file:}"\n' >"$work/fake-slow/ffmpeg"
# The real ffmpeg's video cut short by 100 bytes, told by no one: only its container shows it.
fakes="empty junk"
if ffmpeg=$(command -v ffmpeg); then
  mkdir -p "$work/fake-cut"
  # shellcheck disable=SC2016
  printf '#!/bin/sh\nfor a; do out=$a; done\n"%s" "$@" 2>/dev/null || exit $?\ntruncate -s -100 "${out#file:}"\n' \
    "$ffmpeg" >"$work/fake-cut/ffmpeg"
  fakes="$fakes cut"
fi
chmod +x "$work"/fake-*/ffmpeg
for fake in $fakes; do
  for o in x.mp4 x.webm; do
    mkdir -p "$work/v"
    PATH="$work/fake-$fake:$PATH" "$lightshow" render --build "$B" --frames 5 --size 54x96 --out "$work/v/$o" 2>"$work/err"
    status=$?
    if [ "$status" -ne 1 ] || [ -n "$(ls -A "$work/v")" ]; then
      fail "ffmpeg that writes $fake $o: exit $status, left: $(ls -A "$work/v"), stderr: $(cat "$work/err")"
    else
      ok "ffmpeg that writes $fake $o: exit 1: $(cat "$work/err")"
    fi
    rm -rf "$work/v"
  done
done

# An ffmpeg that dies at once, under a long WebM's pieces encoded side by side: each piece's writer
# meets a closed pipe; the run fails with ffmpeg's words (not ended by SIGPIPE) and leaves nothing.
mkdir -p "$work/fake-dead" "$work/v"
printf '#!/bin/sh\necho "Unknown encoder" >&2\nexit 1\n' >"$work/fake-dead/ffmpeg"
chmod +x "$work/fake-dead/ffmpeg"
PATH="$work/fake-dead:$PATH" "$lightshow" render --build "$B" --frames 600 --size 54x96 --jobs 8 --out "$work/v/x.webm" 2>"$work/err"
status=$?
if [ "$status" -ne 1 ] || [ -n "$(ls -A "$work/v")" ] || ! grep -q 'x.webm": ffmpeg failed with exit status 1: Unknown encoder' "$work/err"; then
  fail "a dead ffmpeg under WebM pieces: exit $status, left: $(ls -A "$work/v"), stderr: $(cat "$work/err")"
else
  ok "a dead ffmpeg under WebM pieces: exit 1: $(cat "$work/err")"
fi
rm -rf "$work/v"

# ---- signals in the middle of a render leave no file and no process ------------------------
# wait_for GLOB: until a file matching it exists (at most 30 s).
wait_for() {
  local i
  for ((i = 0; i < 300; i++)); do
    # shellcheck disable=SC2086  # the glob is meant
    compgen -G "$1" >/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# signal_case NAME SIGNAL STATUS GLOB PATH-PREFIX ARGS...: starts a render, waits until GLOB
# exists, sends SIGNAL, and wants STATUS, an empty $work/s and no process left that names it.
signal_case() {
  local name=$1 sig=$2 want=$3 glob=$4 prefix=$5
  shift 5
  rm -rf "$work/s"
  mkdir -p "$work/s"
  echo "before" >"$work/s/keep.gif"
  PATH="$prefix$PATH" "$lightshow" render --build "$B" "$@" 2>"$work/err" &
  local pid=$!
  if ! wait_for "$glob"; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    fail "$name: $glob never appeared; stderr: $(cat "$work/err")"
    return
  fi
  kill "-$sig" "$pid"
  wait "$pid"
  local status=$?
  sleep 0.2
  local left stray
  left=$(cd "$work/s" && ls -A | grep -v '^keep.gif$' | tr '\n' ' ')
  stray=$(pgrep -f "$work/s/" | tr '\n' ' ')
  if [ "$status" -ne "$want" ] || [ -n "$left" ] || [ -n "$stray" ] || [ "$(cat "$work/s/keep.gif")" != before ]; then
    fail "$name: exit $status (want $want), left: '$left', processes: '$stray'"
    [ -n "$stray" ] && kill -KILL $stray 2>/dev/null
  else
    ok "$name: exit $status, nothing left"
  fi
}
signal_case "SIGINT during numbered frames" INT 130 "$work/s/f/f0003.png" "" \
  --frames 100000000 --size 54x96 --out "$work/s/f/f%04d.png"
signal_case "SIGHUP during numbered frames" HUP 129 "$work/s/f/f0003.png" "" \
  --frames 100000000 --size 54x96 --out "$work/s/f/f%04d.png"
signal_case "SIGTERM during a GIF" TERM 143 "$work/s/.keep.gif.tmp-*" "" \
  --frames 20000 --size 54x96 --out "$work/s/keep.gif"
signal_case "SIGQUIT during a GIF" QUIT 131 "$work/s/.keep.gif.tmp-*" "" \
  --frames 20000 --size 54x96 --out "$work/s/keep.gif"
signal_case "SIGTERM with a slow ffmpeg" TERM 143 "$work/s/.x.mp4.tmp-*" "$work/fake-slow:" \
  --frames 100000000 --size 54x96 --out "$work/s/x.mp4"
printf '{"outputs": [{"protocol": "ddp", "host": "127.0.0.1", "pixels": [{"lights": "drita", "from": 0, "to": 33, "start": 0}]}]}' \
  >"$work/lights.json"
signal_case "SIGTERM during a sequence file" TERM 143 "$work/s/.x.fseq.*" "" \
  --frames 100000000 --lights "$work/lights.json" --out "$work/s/x.fseq"
if command -v ffmpeg >/dev/null; then
  # A long WebM is encoded in pieces side by side: signalled while they are, every piece goes too.
  signal_case "SIGTERM with ffmpeg" TERM 143 "$work/s/.lightshow-piece-1.ivf.tmp-*" "" \
    --frames 100000000 --size 54x96 --out "$work/s/x.webm"
  signal_case "SIGINT with ffmpeg" INT 130 "$work/s/.x.mp4.tmp-*" "" \
    --frames 100000000 --size 54x96 --out "$work/s/x.mp4"
fi
# Killed outright, nothing can clean up, but ffmpeg still dies with the program.
rm -rf "$work/s" && mkdir -p "$work/s"
PATH="$work/fake-slow:$PATH" "$lightshow" render --build "$B" --frames 100000000 --size 54x96 --out "$work/s/k.mp4" 2>/dev/null &
pid=$!
wait_for "$work/s/.k.mp4.tmp-*"
kill -KILL "$pid"
wait "$pid" 2>/dev/null
sleep 0.3
stray=$(pgrep -f "$work/s/" | tr '\n' ' ')
if [ -n "$stray" ]; then
  fail "SIGKILL: ffmpeg outlived the program: $stray"
  kill -KILL $stray 2>/dev/null
else
  ok "SIGKILL: ffmpeg died with the program"
fi

# ---- outputs that cannot be made, or would replace an input -------------------------------
one_error() {  # NAME WANT-STDERR ARGS...: exit 1 and exactly that message
  local name=$1 want=$2
  shift 2
  "$lightshow" "$@" >/dev/null 2>"$work/err"
  local status=$?
  if [ "$status" -ne 1 ] || [ "$(cat "$work/err")" != "$want" ]; then
    fail "$name: exit $status, stderr: $(cat "$work/err") (want: $want)"
  else
    ok "$name: $want"
  fi
}
cp "$B" "$work/build-before.json"
cmp_sprite=$(cksum <"$work/b/sprites/red.png")
one_error "output is a sprite" \
  "lightshow: cannot write \"$work/b/sprites/red.png\": it is one of this run's input files (the build, a scene, a sprite or the lights file)" \
  render --build "$B" --frames 3 --size 54x96 --out "$work/b/sprites/red.png"
ln -s ../build.json "$work/b/sprites/link.png"
one_error "output links to the build file" \
  "lightshow: cannot write \"$work/b/sprites/link.png\": it is one of this run's input files (the build, a scene, a sprite or the lights file)" \
  render --build "$B" --frames 3 --size 54x96 --out "$work/b/sprites/link.png"
rm "$work/b/sprites/link.png"
[ "$cmp_sprite" = "$(cksum <"$work/b/sprites/red.png")" ] && cmp -s "$B" "$work/build-before.json" ||
  fail "an input was changed"
# A missing output folder is made (as numbered frames make theirs); a file where it would be is
# found before the first frame.
echo "not a folder" >"$work/plain"
one_error "a file where the output folder would be, found before the first frame" \
  "lightshow: cannot write \"$work/plain/x.gif\": \"$work/plain\" is not a folder" \
  render --build "$B" --frames 100000000 --size 54x96 --out "$work/plain/x.gif"
mkdir -p "$work/dir.gif"
one_error "output that is a folder" "lightshow: cannot write \"$work/dir.gif\": it is a folder" \
  render --build "$B" --cycle --size 54x96 --out "$work/dir.gif"
mkdir "$work/ro"
if [ "$(id -u)" -ne 0 ]; then
  chmod 555 "$work/ro"
  one_error "read-only output folder" "lightshow: cannot create \"$work/ro/x.png\": Permission denied" \
    render --build "$B" --frames 100000000 --size 54x96 --out "$work/ro/x.png"
elif mount -t tmpfs -o ro,size=64k tmpfs "$work/ro" 2>/dev/null; then
  one_error "read-only file system" "lightshow: cannot create \"$work/ro/x.png\": Read-only file system" \
    render --build "$B" --frames 100000000 --size 54x96 --out "$work/ro/x.png"
  one_error "read-only file system, numbered frames" \
    "lightshow: cannot write \"$work/ro/f/%d.png\": \"$work/ro\": Read-only file system" \
    render --build "$B" --frames 100000000 --size 54x96 --out "$work/ro/f/%d.png"
  umount "$work/ro"
fi

# ---- replaced outputs keep their mode, links are written through, new files get the umask ----
# Every kind of output file goes through the same atomic file: one row a kind.
L="$work/lights.json"
for row in "png:" "gif:" "fseq:--lights $L" "fseq:--lights $L --compress zstd"; do
  ext=${row%%:*} more=${row#*:}
  mkdir -p "$work/m" && rm -rf "$work/m"/*
  echo old >"$work/m/private.$ext" && chmod 600 "$work/m/private.$ext"
  echo old >"$work/m/target.$ext" && chmod 604 "$work/m/target.$ext" && ln -s "target.$ext" "$work/m/link.$ext"
  # shellcheck disable=SC2086  # `more` is words
  (umask 027 && for name in private link new; do
    "$lightshow" render --build "$B" --frames 3 --size 54x96 $more --out "$work/m/$name.$ext" || exit 1
  done) 2>"$work/err" || fail "$row mode renders: $(cat "$work/err")"
  modes="$(stat -c %a "$work/m/private.$ext") $(stat -c %a "$work/m/new.$ext")"
  [ "$modes" = "600 640" ] && ok "$row: modes kept and from the umask: $modes" ||
    fail "$row: modes: $modes (want 600 640)"
  if [ -L "$work/m/link.$ext" ] && [ "$(stat -c %a "$work/m/target.$ext")" = 604 ] &&
    [ "$(head -c 4 "$work/m/target.$ext")" != old ] && [ -z "$(ls -A "$work/m" | grep tmp)" ]; then
    ok "$row: a linked output is written through to its target, which keeps its mode"
  else
    fail "$row: linked output: $(ls -l "$work/m")"
  fi
done
# The lights file is an input of the run like the build: an output that is it is refused.
cp "$L" "$work/m/lights.fseq" && ln -s lights.fseq "$work/m/lights-link.fseq"
for out in "$work/m/lights.fseq" "$work/m/lights-link.fseq"; do
  one_error "output is the lights file" \
    "lightshow: cannot write \"$out\": it is one of this run's input files (the build, a scene, a sprite or the lights file)" \
    render --build "$B" --frames 3 --lights "$work/m/lights.fseq" --out "$out"
done
cmp -s "$L" "$work/m/lights.fseq" || fail "the lights file was changed"

# ---- running out of memory is one line saying so and what to change, never a bare std::bad_alloc
if grep -q __asan_init "$lightshow"; then
  echo "skip out-of-memory case (a sanitizer build reserves address space of its own)"
else
  (ulimit -v 400000 && "$lightshow" render --build "$B" --frames 1 --size 16384x16384 --out "$work/big.png") 2>"$work/err"
  status=$?
  if [ "$status" -ne 1 ] || [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -q "^lightshow: out of memory" "$work/err" ||
    ! grep -q -- "--size" "$work/err"; then
    fail "out of memory: exit $status, stderr: $(cat "$work/err")"
  else
    ok "out of memory: $(cat "$work/err")"
  fi
fi

# ---- `%` is literal outside numbered-frame patterns ------------------------------------------
mkdir -p "$work/p"
(cd "$work/p" && "$lightshow" render --build "$B" --frames 3 --size 54x96 --out '100%.gif' &&
  "$lightshow" render --build "$B" --frames 3 --size 54x96 --out 'x%%.gif' &&
  "$lightshow" render --build "$B" --frames 3 --size 54x96 --out 'y%d.gif' &&
  "$lightshow" timeline --build "$B" --frames 3 --out 't%%.png' &&
  "$lightshow" timeline --build "$B" --frames 3 --out 'u%d.png') 2>"$work/err" || fail "% renders: $(cat "$work/err")"
names=$(cd "$work/p" && ls -A | sort | tr '\n' ' ')
[ "$names" = "100%.gif t%%.png u%d.png x%%.gif y%d.gif " ] && ok "% names as written: $names" ||
  fail "% names: $names"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
