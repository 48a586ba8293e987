#!/usr/bin/env bash
# The Windows build under Wine, for ctest: cross-builds it (./dev windows's preset, into
# LIGHTSHOW_WINDOWS_BUILD_DIR or build-windows/ of the source tree), then, in a Wine prefix and an
# X server of the test's own:
#   - the trace of the shipped build and the fixtures is the Linux one byte for byte
#     (cli/trace_identical.sh's hashes), and `check` passes the shipped build;
#   - render writes a PNG with the native program's pixels, a GIF that decodes to the native GIF's
#     frames, the timeline, and a sequence file with the native bytes; a bad build file and a
#     sprite path that leaves the build folder are told in the native program's words; a render leaves no temporary file and replaces
#     an existing output;
#   - video through an ffmpeg.exe on PATH (ffmpeg_wrapper.cpp, which runs Debian's ffmpeg): the
#     MP4 and WebM are the native program's byte for byte, a failing ffmpeg and a missing one are
#     told in the native program's words;
#   - a render to, and a build in, files and folders named beyond ASCII use those very names;
#   - play's window shows the frame as the native render does, its button lights under the
#     pointer and looks pressed when held, a click switches the scene, and q ends it; at 192 dpi
#     it is told the DPI and shows the frame unscaled;
#   - the zip holds both programs, the build (which they find beside them), README and licences;
#   - lightshow.scr: /s covers the screen with the show and ends on a key press; /p HWND in a
#     preview host of our own (preview_host.cpp: the child window, its size, its frames, its end
#     with the host); /c and no argument show the settings, whose OK stores them in the
#     registry, and /s plays the scene stored there.
# Exit 77 (skipped) where a tool is missing, except under CI (CI=true), where that fails.
#   tests/windows/run.sh NATIVE_LIGHTSHOW SOURCE_DIR
set -u
native=$(realpath "$1")
source_dir=$(realpath "$2")
windows_build="${LIGHTSHOW_WINDOWS_BUILD_DIR:-$source_dir/build-windows}"
for tool in x86_64-w64-mingw32-g++-posix wine Xvfb xdotool import compare cmake flock ffmpeg mkfifo; do
  if ! command -v "$tool" >/dev/null; then
    if [ "${CI:-}" = true ]; then echo "FAIL: $tool not found (CI must have it; ./dev installs it)"; exit 1; fi
    echo "windows test: skipped: $tool not found (./dev installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
die() { echo "FAIL: $*"; exit 1; }

# One build at a time per folder: the suites of two build trees share it.
mkdir -p "$windows_build"
exec 9>"$windows_build/.test.lock"
flock 9
if [ ! -f "$windows_build/CMakeCache.txt" ]; then
  (cd "$source_dir" && cmake --preset windows -B "$windows_build" >/dev/null) || die "cannot configure the Windows build"
fi
cmake --build "$windows_build" -j "$(nproc)" >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; die "the Windows build failed"; }
exe="$windows_build/app/lightshow.exe"
scr="$windows_build/app/lightshow.scr"
x86_64-w64-mingw32-g++-posix -municode -std=c++20 -O1 -static "$source_dir/tests/windows/preview_host.cpp" \
  -o "$work/preview_host.exe" || die "cannot build the preview host"
# ffmpeg.exe: Debian's ffmpeg behind a Windows program of ours (see ffmpeg_wrapper.cpp), through
# this FIFO-making script beside it; and, for the failure, a script in its place that fails as
# ffmpeg does when it lacks an encoder.
mkdir -p "$work/ffmpeg" "$work/ffmpeg-failing"
x86_64-w64-mingw32-g++-posix -municode -std=c++20 -O1 -static "$source_dir/tests/windows/ffmpeg_wrapper.cpp" \
  -o "$work/ffmpeg/ffmpeg.exe" || die "cannot build the ffmpeg wrapper"
cp "$work/ffmpeg/ffmpeg.exe" "$work/ffmpeg-failing/"
host_script() {  # FILE COMMAND: runs COMMAND "$@" on the FIFO the wrapper feeds
  cat >"$1" <<EOF
#!/bin/sh
s=\$1; shift
mkfifo "\$s.fifo"
exec 3<>"\$s.fifo" <"\$s.fifo"
while [ ! -e "\$s.opened" ]; do sleep 0.01; done
exec 3<&-
$2 "\$@" 2>"\$s.err"
code=\$?
rm -f "\$s.fifo" "\$s.opened"
echo \$code >"\$s.part" && mv "\$s.part" "\$s"
EOF
  chmod +x "$1"
}
host_script "$work/ffmpeg/ffmpeg-host" "$(command -v ffmpeg)"
cat >"$work/ffmpeg-failing/ffmpeg" <<'EOF'
#!/bin/sh
cat >/dev/null
echo "Unknown encoder 'libx264'" >&2
exit 1
EOF
chmod +x "$work/ffmpeg-failing/ffmpeg"
host_script "$work/ffmpeg-failing/ffmpeg-host" "$work/ffmpeg-failing/ffmpeg"

# A prefix of our own (made once, about 5 s), no Wine chatter, no desktop integration.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
. "$source_dir/tests/screens/display.sh"
start_xvfb 800x600x24
wine cmd /c exit >/dev/null 2>&1
cat >"$work/lightshow-wine" <<EOF
#!/bin/sh
exec wine "$exe" "\$@"
EOF
chmod +x "$work/lightshow-wine"
ls_wine="$work/lightshow-wine"

# ---- the show is the same show -----------------------------------------------------------------
sh "$source_dir/tests/cli/trace_identical.sh" "$ls_wine" | sed 's/^/trace: /' || fail "the Windows trace differs"
"$ls_wine" check >"$work/check.out" 2>&1 || fail "check of the shipped build: $(cat "$work/check.out")"
grep -Eq ': [0-9]+ scenes, no problems$' "$work/check.out" || fail "check said: $(cat "$work/check.out")"
echo "ok: check passes the shipped build"

# The zip: both programs with the shipped build beside them, where they find it.
python3 -m zipfile -e "$windows_build/lightshow-windows.zip" "$work/unzipped" || fail "cannot unpack the zip"
for f in lightshow.exe lightshow.scr README.txt assets/build.json licences/stb.txt; do
  [ -f "$work/unzipped/lightshow/$f" ] || fail "the zip lacks lightshow/$f"
done
wine "$work/unzipped/lightshow/lightshow.exe" check 2>&1 | tr '\\' / | grep -Eq 'unzipped/lightshow/assets/build.json: [0-9]+ scenes, no problems' &&
  echo "ok: the zipped program finds the shipped build beside it" || fail "the zipped program does not find its build"

# ---- pictures ----------------------------------------------------------------------------------
same_pixels() {  # NAME A B
  local d
  d=$(compare -metric AE "$2" "$3" null: 2>&1)
  [ "$d" = "0" ] && echo "ok: $1 has the native pixels" || fail "$1 differs from the native one in $d pixels"
}
(cd "$work" && "$ls_wine" render --frames 120 --size 270x480 --out win.png) || fail "render to PNG failed"
"$native" render --frames 120 --size 270x480 --out "$work/native.png"
same_pixels "the PNG" "$work/win.png" "$work/native.png"
(cd "$work" && "$ls_wine" timeline --frames 474 --out win_timeline.png) || fail "timeline failed"
"$native" timeline --frames 474 --out "$work/native_timeline.png"
same_pixels "the timeline" "$work/win_timeline.png" "$work/native_timeline.png"
(cd "$work" && "$ls_wine" render --cycle --size 135x240 --out win.gif) || fail "render to GIF failed"
"$native" render --cycle --size 135x240 --out "$work/native.gif"
frames_of() { convert "$1" -coalesce rgba:- | sha256sum; }
[ "$(frames_of "$work/win.gif")" = "$(frames_of "$work/native.gif")" ] &&
  [ "$(identify "$work/win.gif" | wc -l)" = "$(identify "$work/native.gif" | wc -l)" ] &&
  echo "ok: the GIF decodes to the native GIF's frames" || fail "the GIF's frames differ from the native GIF's"
# The light values of a lights file, as a sequence file.
cp "$source_dir/tests/fixtures/lights/show.json" "$work/lights.json"
(cd "$work" && "$ls_wine" render --frames 120 --lights lights.json --out win.fseq) || fail "render to .fseq failed"
"$native" render --frames 120 --lights "$work/lights.json" --out "$work/native.fseq"
cmp -s "$work/win.fseq" "$work/native.fseq" && echo "ok: the sequence file is the native one byte for byte" ||
  fail "the sequence file differs from the native one"

# An existing output is replaced whole, and no temporary file stays beside it.
echo old >"$work/replaced.png"
(cd "$work" && "$ls_wine" render --frames 120 --size 270x480 --out replaced.png) || fail "render over a file failed"
same_pixels "the replaced PNG" "$work/replaced.png" "$work/native.png"
leftovers=$(find "$work" -maxdepth 1 -name '.*tmp-*')
[ -z "$leftovers" ] && echo "ok: no temporary file is left" || fail "temporary files left: $leftovers"

# ---- names beyond ASCII: the command line's and the build's UTF-8 names are the files' names ----
(cd "$work" && "$ls_wine" render --frames 120 --size 270x480 --out "dé/ñoël 木.png") >/dev/null 2>"$work/win.err" ||
  fail "render to a UTF-8 name failed: $(head -c 300 "$work/win.err")"
if [ -f "$work/dé/ñoël 木.png" ]; then
  same_pixels "the PNG under a UTF-8 name" "$work/dé/ñoël 木.png" "$work/native.png"
else
  fail "render --out \"dé/ñoël 木.png\" wrote $(cd "$work" && find . -maxdepth 2 -newer native.png -name '*.png' | head -3)"
fi
# A build in a folder so named, listing a scene and a sprite whose file names are so named too.
utf8_build="$work/bäume 木"
cp -r "$source_dir/assets" "$utf8_build"
mv "$utf8_build/scenes/garland.json" "$utf8_build/scenes/girlande ü.json"
sed -i 's#"scenes/garland.json"#"scenes/girlande ü.json"#' "$utf8_build/build.json"
mv "$utf8_build/sprites/room.png" "$utf8_build/sprites/raum ä.png"
sed -i 's#"sprites/room.png"#"sprites/raum ä.png"#' "$utf8_build/scenes/girlande ü.json"
(cd "$work" && "$ls_wine" trace --no-rotate --frames 600 "bäume 木/build.json") >"$work/win.trace" 2>"$work/win.err"
(cd "$work" && "$native" trace --no-rotate --frames 600 "bäume 木/build.json") >"$work/native.trace"
cmp -s "$work/win.trace" "$work/native.trace" && echo "ok: a build under UTF-8 names traces as the native one" ||
  fail "the build under UTF-8 names traces otherwise: $(head -c 300 "$work/win.err")"
# Messages name such files by their UTF-8 names, as the native program does.
for build in "bäume 木/nothing é.json" "bäume 木/scenes/girlande ü.json"; do
  (cd "$work" && "$ls_wine" check --build "$build") >"$work/win.out" 2>&1
  (cd "$work" && "$native" check --build "$build") >"$work/native.out" 2>&1
  tr '\\' / <"$work/win.out" | tr -d '\r' | sed 's#file:///Z:/#file:///#' | cmp -s - "$work/native.out" &&
    echo "ok: $build is told as natively ($(head -c 160 "$work/native.out"))" ||
    fail "$build is told as $(cat "$work/win.out"), natively $(cat "$work/native.out")"
done

# ---- files: the native program's words ---------------------------------------------------------
mkdir -p "$work/outside" "$work/b/scenes"
cp "$source_dir/assets/sprites/"*.png "$work/outside/" 2>/dev/null
sed 's#"sprites/#"../outside/#' "$source_dir/assets/scenes/garland.json" >"$work/b/scenes/garland.json"
echo '{"scenes": ["scenes/garland.json"]}' >"$work/b/build.json"
mkdir -p "$work/l/scenes"
ln -s ../outside "$work/l/linked"
sed 's#"sprites/#"linked/#' "$source_dir/assets/scenes/garland.json" >"$work/l/scenes/garland.json"
echo '{"scenes": ["scenes/garland.json"]}' >"$work/l/build.json"
echo '{"scenes": [' >"$work/bad.json"
for build in b/build.json l/build.json bad.json; do
  (cd "$work" && "$ls_wine" check --build "$build") >/dev/null 2>"$work/win.err"
  win_exit=$?
  (cd "$work" && "$native" check --build "$build") >/dev/null 2>"$work/native.err"
  native_exit=$?
  tr '\\' / <"$work/win.err" | tr -d '\r' >"$work/win.err.n"
  if [ "$win_exit" = "$native_exit" ] && cmp -s "$work/win.err.n" "$work/native.err"; then
    echo "ok: $build is told as natively (exit $win_exit: $(head -c 160 "$work/native.err"))"
  else
    fail "$build: Windows exit $win_exit '$(cat "$work/win.err.n")', native exit $native_exit '$(cat "$work/native.err")'"
  fi
done

# ---- video through ffmpeg.exe ------------------------------------------------------------------
# 150 frames: the WebM is encoded in two pieces side by side, then joined.
for kind in mp4 webm; do
  (cd "$work" && WINEPATH="$(winepath -w "$work/ffmpeg")" "$ls_wine" render --frames 150 --size 270x480 --out "win.$kind") ||
    fail "render to .$kind failed"
  "$native" render --frames 150 --size 270x480 --out "$work/native.$kind"
  cmp -s "$work/win.$kind" "$work/native.$kind" && echo "ok: the .$kind video is the native one byte for byte" ||
    fail "the .$kind video differs from the native one"
done
video_told_as_natively() {  # WHAT WINEPATH PATH
  (cd "$work" && WINEPATH="$2" "$ls_wine" render --frames 10 --size 270x480 --out told.mp4) >/dev/null 2>"$work/win.err"
  win_exit=$?
  (cd "$work" && PATH="$3" "$native" render --frames 10 --size 270x480 --out told.mp4) >/dev/null 2>"$work/native.err"
  native_exit=$?
  tr -d '\r' <"$work/win.err" >"$work/win.err.n"
  if [ "$win_exit" = "$native_exit" ] && [ "$win_exit" != 0 ] && cmp -s "$work/win.err.n" "$work/native.err" &&
    [ -z "$(find "$work" -maxdepth 1 -name '*told.mp4*')" ]; then
    echo "ok: $1 is told as natively, and leaves no file (exit $win_exit: $(cat "$work/native.err"))"
  else
    fail "$1: Windows exit $win_exit '$(cat "$work/win.err.n")', native exit $native_exit '$(cat "$work/native.err")'"
  fi
}
video_told_as_natively "a failing ffmpeg" "$(winepath -w "$work/ffmpeg-failing")" "$work/ffmpeg-failing:$PATH"
mkdir -p "$work/empty"
video_told_as_natively "no ffmpeg" "" "$work/empty"

# ---- play's window ------------------------------------------------------------------------------
frame=60
"$ls_wine" play --size 270x480 --pause-at $frame >"$work/play.out" 2>"$work/play.err" &
pids+=($!)
play_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^lightshow( \(paused\))?$' | head -n1)
"$native" render --frames $frame --size 270x480 --out "$work/frame.png"
if [ -z "$window" ]; then
  fail "play opened no window: $(cat "$work/play.err")"
elif shows "$window" "$work/frame.png" window 100; then
  echo "ok: play's window shows frame $frame as the native render does"
else
  fail "play's window differs from the native render of frame $frame"
fi
# The pointer over the button lights it, and only it; held down there it looks pressed; the
# click, once the show runs on, switches to the tree.
picture_top() { convert "$1" -crop 270x400+0+0 +repage "$2"; }
looks() {  # NAME PICTURE-NOT-TO-BE: the window differs from it at the button, not above it
  import -window "$window" "$work/$1.png" 2>/dev/null &&
    [ "$(compare -metric AE "$work/$1.png" "$2" null: 2>&1)" != 0 ] &&
    picture_top "$work/$1.png" "$work/$1_top.png" &&
    [ "$(compare -metric AE "$work/$1_top.png" "$work/frame_top.png" null: 2>&1)" = 0 ]
}
if [ -n "$window" ]; then
  picture_top "$work/frame.png" "$work/frame_top.png"
  xdotool mousemove --window "$window" 135 440
  wait_for 30 looks hover "$work/frame.png" && echo "ok: the button under the pointer lights up, and only it" ||
    fail "the pointer over the button changed nothing, or more than the button"
  xdotool mousedown 1 2>/dev/null
  wait_for 30 looks pressed "$work/hover.png" && echo "ok: the button held down looks pressed" ||
    fail "the button held down looks as it does under the pointer"
  xdotool mouseup 1 2>/dev/null
  sleep 0.5
  xdotool key --window "$window" space 2>/dev/null
  # The tree's snow left of the button, where the garland's night is dark.
  switched() {
    import -window "$window" "$work/switched.png" 2>/dev/null &&
      convert "$work/switched.png" -crop 60x40+5+420 +repage -format '%[fx:mean]' info: >"$work/snow" &&
      awk '{ exit !($1 > 0.3) }' "$work/snow"
  }
  wait_for 30 switched && echo "ok: a click on the button switched the scene" || fail "the click did not switch the scene"
fi
[ -n "$window" ] && xdotool key --window "$window" q 2>/dev/null
for _ in $(seq 100); do kill -0 "$play_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$play_pid" 2>/dev/null; then fail "q did not end play"; else
  wait "$play_pid"
  code=$?
  [ "$code" = 0 ] && echo "ok: q ends play with exit 0" || fail "play ended with $code after q"
fi

# At twice the usual DPI (192) the program is told the real DPI, as a per-monitor aware one is,
# and its window shows the frame in the pixels asked for, unscaled.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1
wineserver -w
"$ls_wine" play --size 270x480 --pause-at $frame --verbose >/dev/null 2>"$work/dpi.err" &
pids+=($!)
play_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^lightshow( \(paused\))?$' | head -n1)
# The window may show before play has written what it was told: that is waited for too.
told_dpi() { grep -q 'window 270x480 (Win32, 192 dpi)' "$work/dpi.err"; }
if [ -z "$window" ]; then
  fail "at 192 dpi: no window showed: $(tr -d '\r' <"$work/dpi.err")"
elif ! wait_for 30 told_dpi; then
  fail "at 192 dpi: the window was not told 192 dpi: $(tr -d '\r' <"$work/dpi.err" | grep window)"
elif shows "$window" "$work/frame.png" dpi; then
  echo "ok: at 192 dpi the window is told so and shows the frame unscaled"
else
  fail "at 192 dpi: the window differs from the frame in $(compare -metric AE "$work/dpi.png" "$work/frame.png" null: 2>&1) pixels"
fi
[ -n "$window" ] && xdotool key --window "$window" q 2>/dev/null
wait "$play_pid"
wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1
wineserver -w

# ---- the screensaver -----------------------------------------------------------------------------
# /s: the show over the whole screen without buttons (the moving lights aside, the picture render
# makes at that size), until a key press.
for form in /s -S; do
  wine "$scr" $form &
  pids+=($!)
  saver=$!
  sleep 4
  import -window root "$work/saver.png"
  "$native" render --frames 1 --size 800x600 --no-buttons --out "$work/saver_ref.png"
  differing=$(compare -metric AE -fuzz 30% "$work/saver.png" "$work/saver_ref.png" null: 2>&1)
  [ "${differing%%.*}" -lt 24000 ] 2>/dev/null && echo "ok: $form shows the show full screen ($differing pixels of 480000 differ)" ||
    fail "$form: the screen differs from the show in $differing pixels"
  xdotool key a
  for _ in $(seq 50); do kill -0 "$saver" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$saver" 2>/dev/null; then fail "$form: a key press did not end the saver"; else
    wait "$saver" && echo "ok: $form ends on a key press" || fail "$form ended with an error"
  fi
done

# /p HWND (and /p:HWND, /P HWND) in a host window of our own.
for form in /p /p: /P; do
  wine "$work/preview_host.exe" "$(winepath -w "$scr")" $form >"$work/host.out" 2>&1 || fail "preview $form"
  sed "s|^|preview $form: |" "$work/host.out"
done

# /c (and no argument): the settings dialog; OK stores them in the registry.
wine reg delete 'HKCU\Software\lightshow' /f >/dev/null 2>&1
wine "$scr" /c &
pids+=($!)
dialog_pid=$!
dialog=$(timeout 30 xdotool search --sync --onlyvisible --name '^Lightshow screensaver$' | head -n1)
if [ -z "$dialog" ]; then fail "/c showed no settings dialog"; else
  xdotool key --window "$dialog" Return 2>/dev/null
  for _ in $(seq 50); do kill -0 "$dialog_pid" 2>/dev/null || break; sleep 0.1; done
  wine reg query 'HKCU\Software\lightshow\Screensaver' >"$work/reg.out" 2>&1
  grep -q 'scene.*REG_DWORD.*0x0' "$work/reg.out" && grep -q 'speed.*REG_DWORD.*0x64' "$work/reg.out" &&
    echo "ok: /c shows the settings, and OK stores them under HKCU\\Software\\lightshow\\Screensaver" ||
    fail "the settings were not stored: $(tr -d '\r' <"$work/reg.out")"
fi
# With no argument, the settings again: the next scene and the next speed chosen with the keys,
# stored by OK; the saver then plays that scene.
wine "$scr" &
pids+=($!)
dialog_pid=$!
dialog=$(timeout 30 xdotool search --sync --onlyvisible --name '^Lightshow screensaver$' | head -n1)
if [ -z "$dialog" ]; then fail "no argument showed no settings dialog"; else
  xdotool key --window "$dialog" Down Tab Down Return 2>/dev/null
  for _ in $(seq 50); do kill -0 "$dialog_pid" 2>/dev/null || break; sleep 0.1; done
  wine reg query 'HKCU\Software\lightshow\Screensaver' >"$work/reg.out" 2>&1
  grep -q 'scene.*REG_DWORD.*0x1' "$work/reg.out" && grep -q 'speed.*REG_DWORD.*0xc8' "$work/reg.out" &&
    echo "ok: the settings chosen (scene 1, double speed) are stored" ||
    fail "the chosen settings were not stored: $(tr -d '\r' <"$work/reg.out")"
fi
wine "$scr" /s &
pids+=($!)
saver=$!
sleep 4
import -window root "$work/saver.png"
"$native" render --scene 1 --frames 1 --size 800x600 --no-buttons --out "$work/saver_ref.png"
differing=$(compare -metric AE -fuzz 30% "$work/saver.png" "$work/saver_ref.png" null: 2>&1)
[ "${differing%%.*}" -lt 24000 ] 2>/dev/null && echo "ok: /s plays the stored scene ($differing pixels differ)" ||
  fail "/s does not show the stored scene: $differing pixels differ"
xdotool key a
exit $status
