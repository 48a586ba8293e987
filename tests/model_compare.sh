#!/bin/sh
# Compares `lightshow trace` with the independent model of the show on the fixture builds in
# tests/fixtures/model/, one named run at a time (or all of them), each over thousands of frames.
# Usage: model_compare.sh LIGHTSHOW [PYTHON] [RUN...|all]   (runs: model_compare.sh --list)
set -u

here=$(cd "$(dirname "$0")" && pwd)
fixtures="$here/fixtures/model"
compare="$here/../tools/model/compare_trace.py"

runs="all_variants all_variants_long missing_lights broken_lights duplicates same_type_twice
colour_text two_scenes_clicks two_scenes_from_second two_scenes_hidden_button
two_scenes_no_button strings string_paths long_string rotation rotation_clicks rotation_off shipped"

if [ "${1:-}" = "--list" ]; then
  echo $runs
  exit 0
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 LIGHTSHOW [PYTHON] [RUN...|all]" >&2
  exit 2
fi
lightshow=$1
shift
python=python3
if [ $# -gt 0 ] && [ -x "$1" ] && [ ! -d "$1" ]; then
  python=$1
  shift
fi
[ $# -eq 0 ] || [ "$1" = all ] && set -- $runs

# One comparison: run NAME [compare options] -- trace arguments.
run() {
  name=$1
  shift
  "$python" "$compare" --label "$name" "$@"
}

status=0
for r in "$@"; do
  case $r in
    all_variants)
      run "$r" "$lightshow" --build "$fixtures/all_variants/build.json" --frames 2100 ;;
    all_variants_long)
      run "$r" "$lightshow" --build "$fixtures/all_variants/build.json" --scene 0 --frames 10000 ;;
    missing_lights|broken_lights|duplicates|same_type_twice|colour_text)
      run "$r" "$lightshow" --build "$fixtures/$r/build.json" --frames 2100 ;;
    strings|string_paths)
      run "$r" "$lightshow" --build "$fixtures/$r/build.json" --frames 2100 ;;
    rotation)
      run "$r" "$lightshow" --build "$fixtures/rotation/build.json" --frames 4000 ;;
    rotation_clicks)
      # A click in the frame the stay ends (the button's load wins), one mid-stay, a start in 1.
      run "$r" "$lightshow" --build "$fixtures/rotation/build.json" --scene 1 --frames 3000 \
        --click next@1158 --click next@1500 ;;
    rotation_off)
      run "$r" "$lightshow" --build "$fixtures/rotation/build.json" --no-rotate --frames 1200 ;;
    long_string)
      # Ten thousand lights: the first 150 frames of the forward sweep's first lap.
      run "$r" "$lightshow" --build "$fixtures/$r/build.json" --frames 150 ;;
    two_scenes_clicks)
      # Switch mid forward lap, back during a flash, reload the current scene, then two frames
      # with two clicks each (the later load stays), and a reload mid flash.
      run "$r" "$lightshow" --build "$fixtures/two_scenes/build.json" --frames 2100 \
        --click to_tree@100 --click to_garland@700 --click again@900 \
        --click to_tree@1300 --click again@1300 --click again@1500 --click to_tree@1500 \
        --click again@1800 ;;
    two_scenes_from_second)
      # Start in scene 1, switch in frame 1, click one button twice in a frame, reload later.
      run "$r" "$lightshow" --build "$fixtures/two_scenes/build.json" --scene 1 --frames 2100 \
        --click to_garland@1 --click to_tree@260 --click to_tree@260 --click again@1000 \
        --click to_garland@1401 --click to_tree@1402 ;;
    two_scenes_hidden_button)
      # A click on an inactive object's button is bad input: frames before it stay, exit 1.
      run "$r" --expect-exit 1 "$lightshow" --build "$fixtures/two_scenes/build.json" \
        --frames 100 --click hidden@50 ;;
    two_scenes_no_button)
      run "$r" --expect-exit 1 "$lightshow" --build "$fixtures/two_scenes/build.json" \
        --frames 100 --click to_tree@10 --click garland@30 ;;
    shipped)
      # The shipped build, switched to its second scene and back.
      run "$r" "$lightshow" --build "$here/../assets/build.json" --frames 2100 \
        --click to_tree@600 --click to_garland@1300 ;;
    *)
      echo "$0: unknown run \"$r\" (runs: $(echo $runs))" >&2
      status=2
      continue ;;
  esac
  rc=$?
  [ $rc -eq 0 ] || status=1
done
exit $status
