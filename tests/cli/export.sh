#!/usr/bin/env bash
# Exports of the shipped show, read back by real decoders (ffprobe, ffmpeg): every output is the
# same file byte for byte whatever --jobs says; --fps is the file's frame rate while the show
# keeps its own speed (times --speed); --cycle loops over whole frames at any rate or says why not;
# the workers are bounded by the frames and by memory. Small canvases keep it quick. Usage: export.sh LIGHTSHOW
set -u

lightshow=${1:?usage: export.sh LIGHTSHOW}
work=$(mktemp -d "${TMPDIR:-/tmp}/lightshow-export-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
have_ffmpeg=0
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null && have_ffmpeg=1

# digest OUT: one checksum over the output file, or over every numbered frame in its folder.
digest() {
  case "$1" in
    *%*) (cd "$(dirname "$1")" && ls | sort | xargs cat | md5sum) ;;
    *) md5sum <"$1" ;;
  esac
}

# The same file for every number of jobs: one, a few (fewer than the frames in flight), and the
# default; the one-job run is held to a single core, so a file that follows the cores it can see
# (as a video encoder left to pick its own threads does) differs.
one_core=()
command -v taskset >/dev/null && one_core=(taskset -c 0)
outputs=("frames/f%03d.png" "show.gif" "last.png")
[ $have_ffmpeg = 1 ] && outputs+=("show.mp4" "show.webm")
for o in "${outputs[@]}"; do
  sums=()
  for jobs in 1 3 default; do
    rm -rf "$work/j" && mkdir -p "$work/j"
    args=(render --frames 150 --size 54x96 --scene 1 --click to_garland@100 --out "$work/j/$o")
    run=("$lightshow")
    [ $jobs != default ] && args+=(--jobs $jobs)
    [ $jobs = 1 ] && run=("${one_core[@]}" "$lightshow")
    if ! "${run[@]}" "${args[@]}" 2>"$work/err"; then
      fail "$o with --jobs $jobs: $(head -1 "$work/err")"
      continue
    fi
    sums+=("$(digest "$work/j/$o")")
  done
  [ "${#sums[@]}" = 3 ] && { [ "${sums[0]}" = "${sums[1]}" ] && [ "${sums[0]}" = "${sums[2]}" ] || fail "$o differs between --jobs 1 on one core, 3 and the default"; }
done

# probe FILE: "rate frames duration" of its video stream as a decoder counts them.
probe() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,r_frame_rate \
    -show_entries format=duration -of default=nw=1:nk=1 "file:$1" | tr '\n' ' ' | sed 's/ $//'
}

# rate OUT WANT ARGS...: renders; the decoder must count WANT ("rate frames duration").
rate() {
  local out=$1 want=$2
  shift 2
  rm -rf "$work/r" && mkdir -p "$work/r"
  if ! "$lightshow" render --size 54x96 --out "$work/r/$out" "$@" 2>"$work/err"; then
    fail "render $* --out $out: $(head -1 "$work/err")"
    return
  fi
  local got
  got=$(probe "$work/r/$out")
  [ "$got" = "$want" ] || fail "render $* --out $out: got \"$got\", want \"$want\""
}

# A GIF keeps its 3, 3, 4 cs delays at its default 30 frames a second: one cycle of 474 show
# frames is 237 frames, 7.9 s. At 25 a second a cycle is 197.5 frames: two cycles make 395.
# (--no-rotate: one scene's cycle; the shipped build rotates through its three scenes, and a
# cycle of the rotation is all three, two cycles each: 948 + 1004 + 1180 show frames, 52.2 s.)
rate show.gif "30/1 237 7.900000" --cycle --no-rotate
rate show.gif "30/1 251 8.360000" --cycle --scene 1 --no-rotate
rate show.gif "25/1 395 15.800000" --cycle --fps 25 --no-rotate
rate show.gif "30/1 1566 52.200000" --cycle
if [ $have_ffmpeg = 1 ]; then
  rate show.mp4 "60/1 474 7.900000" --cycle --no-rotate
  rate show.mp4 "30/1 237 7.900000" --cycle --fps 30 --no-rotate
  rate show.webm "30/1 251 8.366000" --cycle --fps 30 --scene 1 --no-rotate
  rate show.mp4 "24/1 948 39.500000" --cycle --fps 24 --no-rotate  # 5 cycles make whole frames
  rate show.mp4 "60/1 60 1.000000" --frames 120 --speed 2    # two seconds of show in one
  rate show.mp4 "30/1 120 4.000000" --frames 120 --speed 0.5 --fps 30
fi

# A long WebM is encoded in pieces of 128 frames side by side and joined: every frame is there
# once, at the time one encoder gives it (frame k at k/60 s, in the WebM's milliseconds), and
# each piece starts on a key frame.
if [ $have_ffmpeg = 1 ]; then
  rm -rf "$work/w" && mkdir -p "$work/w"
  if "$lightshow" render --frames 300 --size 54x96 --out "$work/w/long.webm" 2>"$work/err"; then
    ffprobe -v error -select_streams v:0 -show_entries packet=pts,flags -of csv=p=0 "file:$work/w/long.webm" |
      awk -F, '{ want = int(NR * 1000 / 60 - 1000 / 60 + 0.5); if ($1 != want) { print "frame " NR - 1 " at " $1 " ms, want " want; exit 1 }
                 if ((NR - 1) % 128 == 0 && $2 !~ /K/) { print "frame " NR - 1 " is no key frame"; exit 1 } }
                 END { if (NR != 300) { print NR " frames, want 300"; exit 1 } }' >"$work/err" ||
      fail "pieced WebM: $(cat "$work/err")"
    [ "$(ls -A "$work/w")" = long.webm ] || fail "pieced WebM left $(ls -A "$work/w" | tr '\n' ' ')"
  else
    fail "pieced WebM: $(head -1 "$work/err")"
  fi
fi

# Numbered frames at half speed: two frames a show step, numbered on from the first show frame.
rm -rf "$work/h" && mkdir -p "$work/h"
"$lightshow" render --frames 10 --speed 0.5 --size 54x96 --out "$work/h/f%03d.png" 2>"$work/err" ||
  fail "half-speed frames: $(head -1 "$work/err")"
got=$(cd "$work/h" && ls | tr '\n' ' ')
want=$(for n in $(seq 1 20); do printf 'f%03d.png ' "$n"; done)
[ "$got" = "$want" ] || fail "half-speed frames: got $got"
cmp -s "$work/h/f001.png" "$work/h/f002.png" || fail "half-speed frames: frames 1 and 2 show one step, yet differ"

# A rate and speed that make no loop of reasonable length, and a GIF too fast for browsers: a
# command-line error (exit 2) that says why, and no file.
status_of() {
  "$lightshow" "$@" >/dev/null 2>"$work/err"
  echo $?
}
rm -rf "$work/n" && mkdir -p "$work/n"
[ "$(status_of render --cycle --fps 7 --speed 1.000001 --size 54x96 --out "$work/n/x.gif")" = 2 ] || fail "no seamless loop: exit status"
grep -q "cannot loop seamlessly at 7 frames a second" "$work/err" || fail "no seamless loop: $(head -1 "$work/err")"
[ "$(status_of render --frames 10 --fps 60 --out "$work/n/x.gif")" = 2 ] || fail "GIF at 60 fps: exit status"
grep -q "a GIF shows at most 50 frames a second" "$work/err" || fail "GIF at 60 fps: $(head -1 "$work/err")"
[ "$(status_of render --frames 10 --speed fast --out "$work/n/x.png")" = 2 ] || fail "--speed fast: exit status"
[ -z "$(ls -A "$work/n")" ] || fail "refused renders left $(ls -A "$work/n")"

# Workers only for frames there are: one frame at 4096x4096 takes no more memory with --jobs 8
# than with one (each worker holds a canvas of 64 MiB), and --verbose says why.
peak_kb() { /usr/bin/time -f %M "$lightshow" "$@" 2>&1 >/dev/null | tail -n1; }
if [ -x /usr/bin/time ]; then
  one=$(peak_kb render --frames 1 --size 4096x4096 --jobs 1 --out "$work/n/one.png")
  eight=$(peak_kb render --frames 1 --size 4096x4096 --jobs 8 --out "$work/n/eight.png")
  [ "$eight" -le $((one * 6 / 5)) ] || fail "one frame on --jobs 8 peaked at $eight kB, on --jobs 1 at $one kB"
  "$lightshow" render --frames 1 --size 64x64 --jobs 8 --verbose --out "$work/n/v.png" 2>"$work/err"
  grep -q "1 worker for 1 frame (--jobs 8)" "$work/err" || fail "--verbose on one frame said: $(cat "$work/err")"
elif [ "${CI:-}" = true ]; then
  fail "/usr/bin/time is missing, so the memory of one frame's workers is not measured"
fi
# Workers within the memory to be had: under a 2 GB address-space limit, eight 4096x4096 workers
# would not fit (the render failed for want of memory); fewer do the work, and --verbose says so.
if ! grep -q __asan_init "$lightshow"; then
  (ulimit -v 2000000 && "$lightshow" render --frames 8 --size 4096x4096 --jobs 8 --verbose \
    --out "$work/n/m%d.png") 2>"$work/err" || fail "8 frames under 2 GB: $(cat "$work/err")"
  grep -q "workers instead of 8" "$work/err" || fail "8 frames under 2 GB, --verbose said: $(cat "$work/err")"
fi

# -o - writes the file to standard output, piped into a reader: the same bytes as the file, and
# nothing left behind in the temporary folder.
mkdir -p "$work/o"
for kind in png gif; do
  "$lightshow" render --frames 40 --size 54x96 --out "$work/o/file.$kind" 2>"$work/err" || fail "$kind file: $(cat "$work/err")"
  "$lightshow" render --frames 40 --size 54x96 --format "$kind" --out - 2>"$work/err" | cat >"$work/o/piped.$kind"
  cmp -s "$work/o/file.$kind" "$work/o/piped.$kind" || fail "-o - --format $kind differs from the file"
done
[ "$(ls "${TMPDIR:-/tmp}" | grep -c '^lightshow-stdout-')" = 0 ] || fail "-o - left its folder in ${TMPDIR:-/tmp}"
# --duration is the file's length: 2 s at 30 frames a second is 60 frames, at any --speed.
if [ $have_ffmpeg = 1 ]; then
  for speed in 1 2; do
    "$lightshow" render --duration 2 --speed $speed --size 54x96 --fps 30 --out "$work/o/d$speed.gif" 2>"$work/err" ||
      fail "--duration 2 --speed $speed: $(cat "$work/err")"
    n=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "file:$work/o/d$speed.gif")
    [ "$n" = 60 ] || fail "--duration 2 --speed $speed at 30 fps made $n frames, not 60"
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all export cases passed"
