#!/usr/bin/env bash
# Runs the real `lightshow` on hostile builds and bad command lines, end to end: each bad input
# must give exactly one line on stderr naming the file and the place, the right exit status (1 for
# bad input files, 2 for a bad command line), nothing on stdout for `trace`, and no crash. Load
# errors are also run through `check`, which must report them the same way.
# Usage: hostile_input.sh LIGHTSHOW
set -u

lightshow=${1:?usage: hostile_input.sh LIGHTSHOW}
here=$(cd "$(dirname "$0")" && pwd)
sprites="$here/../fixtures/load/sprites"
work=$(mktemp -d "${TMPDIR:-/tmp}/lightshow-cli-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# A fresh two-scene build in $work/b: scene 0 switches to scene 1 and back.
fresh() {
  rm -rf "$work/b" "$work/outside" "$work/render"
  mkdir -p "$work/b/scenes" "$work/b/sprites" "$work/outside"
  cp "$sprites/red.png" "$sprites/rgba.png" "$sprites/huge.png" "$work/b/sprites/"
  cp "$sprites/red.png" "$work/outside/away.png"
  printf '{"objects": []}' >"$work/outside/away.json"
  printf '{"scenes": ["scenes/a.json", "scenes/b.json"]}' >"$work/b/build.json"
  scene a '{"name": "go", "sprite_renderer": {"sprite": "sprites/red.png"}, "components": [{"type": "scene2"}],
    "button": {"label": "go", "size": [10, 10], "on_click": {"object": "go", "component": "scene2", "action": "loadlevel"}}}'
  scene b '{"name": "back", "components": [{"type": "scene1"}]}'
}

# scene NAME OBJECT-JSON...: writes scenes/NAME.json holding those objects.
scene() {
  local name=$1
  shift
  local IFS=,
  printf '{"objects": [\n%s\n]}\n' "$*" >"$work/b/scenes/$name.json"
}

# one NAME STATUS EXPECTED-STDERR [ARGS...]: runs lightshow ARGS; stderr must be that one line
# (a trailing * matches any rest). A bad command line may add CLI11's pointer to --help.
one() {
  local name=$1 want_status=$2 want_err=$3
  shift 3
  "$lightshow" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  local err lines
  err=$(head -n 1 "$work/err")
  lines=$(wc -l <"$work/err")
  if [ "$want_status" -eq 2 ] && [ "$lines" -eq 2 ] &&
     [[ "$(tail -n 1 "$work/err")" == "lightshow: see \`lightshow "*" --help\`" ]]; then
    lines=1
  fi
  # shellcheck disable=SC2053  # the expectation may end in a * wildcard
  if [ "$status" -ne "$want_status" ] || [ "$lines" -ne 1 ] || [[ "$err" != $want_err ]]; then
    echo "FAIL $name: lightshow $*"
    echo "  exit $status (want $want_status), $lines stderr lines"
    echo "  got:  $(cat "$work/err")"
    echo "  want: $want_err"
    failures=$((failures + 1))
    return 1
  fi
  echo "ok   $name: exit $status: $err"
}

# Quotes a message for the [[ == ]] match in one(), so that only a trailing * is a wildcard.
literal() { printf '%q' "$1"; }

# bad NAME EXPECTED-MESSAGE: the current build fails to load, in trace and in check alike, and
# trace writes nothing on stdout.
bad() {
  local want
  want=$(literal "lightshow: $2")
  if one "$1 (trace)" 1 "$want" trace --build "$work/b/build.json" --frames 3 && [ -s "$work/out" ]; then
    echo "FAIL $1: trace wrote to stdout: $(head -c 200 "$work/out")"
    failures=$((failures + 1))
  fi
  one "$1 (check)" 1 "$want" check --build "$work/b/build.json"
}

B="$work/b/build.json"

fresh
printf '{"scenes": [\n  "scenes/a.json",\n]}' >"$B"
bad "malformed build JSON" "$B: line 3, column 1: invalid JSON: syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal"

fresh
printf '{"objects": [\n  {"name": "a",}\n]}' >"$work/b/scenes/b.json"
bad "malformed scene JSON" "scenes/b.json: line 2, column 16: invalid JSON: syntax error while parsing object key - unexpected '}'; expected string literal"

fresh
scene b '{"name": "a", "position": [0, "1"]}'
bad "wrong type" 'scenes/b.json: objects[0].position[1]: expected a number, got "1"'

fresh
scene b '{"name": "a", "sprite_renderer": {"sprite": "sprites/red.png", "tint": [1, 1, 1, 1]}}'
bad "unknown key" 'scenes/b.json: objects[0].sprite_renderer: unknown key "tint" (known keys: sprite, color, order)'

fresh
scene b '{"name": "a", "components": [{"type": "dritat_tek_cift34"}]}'
bad "unknown component type" 'scenes/b.json: objects[0].components[0].type: unknown component type "dritat_tek_cift34" (known: dritat_tek_cift33, dritatpasq, dritat_tek_cift40, light_string, scene1, scene2)'

fresh
scene b '{"name": "a", "components": [{"type": "dritatpasq", "b1": true}]}'
bad "private field stored" 'scenes/b.json: objects[0].components[0]: unknown key "b1" for "dritatpasq" (known keys: type, faded, sprite)'

fresh
printf '{"scenes": []}' >"$B"
bad "empty build" "$B: scenes: build has no scenes"

fresh
printf '{"scenes": ["scenes/a.json"]}' >"$B"
one "one-scene build, --scene 1" 2 "$(literal "lightshow: --scene 1: $B has one scene (0)")" trace --build "$B" --scene 1 --frames 3
fresh
one "two-scene build, --scene 2" 2 "$(literal "lightshow: --scene 2: $B has 2 scenes (0 to 1)")" trace --build "$B" --scene 2 --frames 3
[ -s "$work/out" ] && { echo "FAIL --scene 2: trace wrote to stdout"; failures=$((failures + 1)); }

# At run time: a button of a one-scene build asks for scene 1. The frame before stays written.
fresh
printf '{"scenes": ["scenes/a.json"]}' >"$B"
one "one-scene build, button loads scene 1" 1 "$(literal "lightshow: $B: no scene 1 in the build (it has 1)")" \
  trace --build "$B" --frames 5 --click go@1
[ "$(wc -l <"$work/out")" -eq 1 ] || { echo "FAIL button loads scene 1: want frame 1 on stdout"; failures=$((failures + 1)); }

fresh
scene b '{"name": "a", "sprite_renderer": {"sprite": "sprites/bulb.png"}}'
bad "missing sprite" 'scenes/b.json: objects[0].sprite_renderer.sprite: no such file "sprites/bulb.png"'

fresh
head -c 60 "$sprites/rgba.png" >"$work/b/sprites/cut.png"
scene b '{"name": "a", "sprite_renderer": {"sprite": "sprites/cut.png"}}'
bad "truncated sprite" 'scenes/b.json: objects[0].sprite_renderer.sprite: broken PNG file "sprites/cut.png" (IDAT: the file ends inside the chunk)'

fresh
echo "just text" >"$work/b/sprites/text.png"
scene b '{"name": "a", "sprite_renderer": {"sprite": "sprites/text.png"}}'
bad "non-PNG sprite" 'scenes/b.json: objects[0].sprite_renderer.sprite: not a PNG file "sprites/text.png"'

fresh
scene b '{"name": "a", "sprite_renderer": {"sprite": "sprites/huge.png"}}'
bad "oversized sprite" 'scenes/b.json: objects[0].sprite_renderer.sprite: PNG too large "sprites/huge.png" (9000x1 pixels; at most 8192 per side)'

fresh
{ printf '{"objects": ['; head -c $((17 * 1024 * 1024)) /dev/zero | tr '\0' ' '; printf ']}'; } >"$work/b/scenes/b.json"
bad "huge scene file" 'scenes/b.json: file too large (more than 16 MiB)'

fresh
{ printf '{"objects": [{"name": "a", "position": '; head -c 100000 /dev/zero | tr '\0' '['; } >"$work/b/scenes/b.json"
bad "deeply nested scene" "scenes/b.json: objects[0].position$(printf '[0]%.0s' $(seq 61)): nested deeper than 64 levels"

fresh
printf '{"objects": [{"name": "caf\xe9"}]}' >"$work/b/scenes/b.json"
bad "name with invalid UTF-8" "scenes/b.json: line 1, column 28: invalid JSON: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\\\"caf\\xe9\\\"'"

fresh
scene b '{"name": "back\u0000\n\u001b[31m", "components": [{"type": "scene1"}]}' \
  '{"name": "b", "button": {"label": "x", "size": [1, 1], "on_click": {"object": "back\u0001", "component": "scene1", "action": "loadlevel"}}}'
bad "name with control bytes" 'scenes/b.json: objects[1].button.on_click.object: no object named "back\u0001"'

fresh
scene b '{"name": "b", "button": {"label": "x", "size": [1, 1], "on_click": {"object": "ghost", "component": "scene1", "action": "loadlevel"}}}'
bad "button to a missing object" 'scenes/b.json: objects[0].button.on_click.object: no object named "ghost"'

fresh
scene b '{"name": "b", "components": [{"type": "scene1"}], "button": {"label": "x", "size": [1, 1], "on_click": {"object": "b", "component": "scene2", "action": "loadlevel"}}}'
bad "button to a missing component" 'scenes/b.json: objects[0].button.on_click.component: object "b" has no component "scene2"'

fresh
scene b '{"name": "b", "components": [{"type": "scene1"}], "button": {"label": "x", "size": [1, 1], "on_click": {"object": "b", "component": "scene1", "action": "load_level"}}}'
bad "button to a missing action" 'scenes/b.json: objects[0].button.on_click.action: component "scene1" has no action "load_level" (its actions: loadlevel)'

fresh
scene b '{"name": "b", "components": [{"type": "dritat_tek_cift33"}], "button": {"label": "x", "size": [1, 1], "on_click": {"object": "b", "component": "dritat_tek_cift33", "action": "loadlevel"}}}'
bad "button to a component without actions" 'scenes/b.json: objects[0].button.on_click.action: component "dritat_tek_cift33" has no actions'

fresh
printf '{"scenes": ["scenes/a.json", "scenes/../../outside/away.json"]}' >"$B"
bad "scene path with .." "$B: scenes[1]: path leaves the build folder \"scenes/../../outside/away.json\""

fresh
scene b '{"name": "a", "sprite_renderer": {"sprite": "../outside/away.png"}}'
bad "sprite path with .." 'scenes/b.json: objects[0].sprite_renderer.sprite: path leaves the build folder "../outside/away.png"'

fresh
printf '{"scenes": ["scenes/a.json", "%s"]}' "$work/outside/away.json" >"$B"
bad "absolute scene path" "$B: scenes[1]: absolute path not allowed \"$work/outside/away.json\""

fresh
scene b "{\"name\": \"a\", \"sprite_renderer\": {\"sprite\": \"$work/outside/away.png\"}}"
bad "absolute sprite path" "scenes/b.json: objects[0].sprite_renderer.sprite: absolute path not allowed \"$work/outside/away.png\""

fresh
ln -s "$work/outside/away.json" "$work/b/scenes/link.json"
printf '{"scenes": ["scenes/a.json", "scenes/link.json"]}' >"$B"
bad "scene symlink leaving the folder" "$B: scenes[1]: symbolic link leads outside the build folder \"scenes/link.json\""

fresh
ln -s ../../outside "$work/b/sprites/more"
scene b '{"name": "a", "sprite_renderer": {"sprite": "sprites/more/away.png"}}'
bad "sprite via a folder symlink leaving the folder" 'scenes/b.json: objects[0].sprite_renderer.sprite: symbolic link leads outside the build folder "sprites/more/away.png"'

fresh
one "missing build file" 1 "$(literal "lightshow: $work/none.json: no such file")" trace --build "$work/none.json" --frames 3
one "build file is a folder" 1 "$(literal "lightshow: $work/b: not a regular file")" check --build "$work/b"

# Bad command lines: exit 2, whatever the build.
fresh
one "click in frame 0" 2 "$(literal 'lightshow: --click: click "go@0": expected a frame from 1 to 100000000 after @, got 0')" trace --build "$B" --frames 3 --click go@0
one "click past the longest run" 2 "$(literal 'lightshow: --click: click "go@100000001": expected a frame from 1 to 100000000 after @, got 100000001')" \
  render --build "$B" --cycle --out "$work/x.gif" --click go@100000001
one "click after the run's last frame" 0 "$(literal "lightshow: warning: click \"go@9\" is after the run's last frame (3): it never happens")" \
  trace --build "$B" --frames 3 --click go@9
one "click without a frame" 2 "$(literal 'lightshow: --click: click "go" is not OBJECT@FRAME')" trace --build "$B" --frames 3 --click go
one "negative frame count" 2 'lightshow: --frames: expected a whole number from 0 to 9223372036854775807, got "-1"' trace --build "$B" --frames -1
one "frame count as text" 2 'lightshow: --frames: expected a whole number from 1 to 100000000, got "abc"' render --build "$B" --frames abc --out "$work/x.gif"
one "frame count past int64" 2 'lightshow: --frames: expected a whole number from 0 to 9223372036854775807, got "99999999999999999999999"' \
  trace --build "$B" --frames 99999999999999999999999
one "click frame past int64" 2 "$(literal 'lightshow: --click: click "go@9223372036854775808": expected a frame from 1 to 100000000 after @, got 9223372036854775808')" \
  trace --build "$B" --frames 3 --click go@9223372036854775808
one "unknown option" 2 'lightshow: unknown option "--colour" for trace' trace --build "$B" --frames 3 --colour

# A chain that keeps failing: told once on stderr with its count, stdout untouched; --strict fails.
fresh
scene a '{"name": "chain", "sprite_renderer": {}, "components": [{"type": "dritat_tek_cift33"}]}'
problem='lightshow: "chain" (dritat_tek_cift33): no active object named "drita0" (in 3 frames from frame 1)'
one "a failing chain is told" 0 "$(literal "$problem")" trace --build "$B" --frames 3
"$lightshow" trace --build "$B" --frames 3 >"$work/plain" 2>/dev/null
for cmd in "trace --frames 3" "timeline --frames 3 --out $work/t.png" "render --frames 3 --out $work/r.png"; do
  # shellcheck disable=SC2086  # the command's words
  "$lightshow" $cmd --build "$B" --strict >"$work/out" 2>"$work/err"
  status=$?
  if [ "$status" -ne 1 ] || [ "$(head -n 1 "$work/err")" != "$problem" ] ||
     [ "$(tail -n 1 "$work/err")" != "lightshow: 1 problem in the build (--strict)" ]; then
    echo "FAIL --strict with a failing chain: lightshow $cmd: exit $status, stderr: $(cat "$work/err")"
    failures=$((failures + 1))
  else
    echo "ok   --strict with a failing chain: $cmd: exit 1"
  fi
done
"$lightshow" trace --build "$B" --frames 3 --strict >"$work/out" 2>/dev/null
cmp -s "$work/out" "$work/plain" || { echo "FAIL --strict changed the trace"; failures=$((failures + 1)); }

# A click on no button: the frames before it stay written, then one line and exit 1.
fresh
one "click on an object without a button" 1 "$(literal 'lightshow: frame 2: no active object named "back" with a button in scene 0')" \
  trace --build "$B" --frames 5 --click back@2
if [ "$(wc -l <"$work/out")" -ne 1 ]; then
  echo "FAIL click on an object without a button: want frame 1 on stdout, got $(wc -l <"$work/out") lines"
  failures=$((failures + 1))
fi

# `check` lists what the components will not find at run time, one line each, and exits 1.
fresh
lights=()
for k in $(seq 1 33); do
  case $k in
    16) lights+=("{\"name\": \"drita$k\", \"active\": false, \"sprite_renderer\": {}}") ;;
    33) lights+=("{\"name\": \"drita$k\"}") ;;
    *) lights+=("{\"name\": \"drita$k\", \"sprite_renderer\": {}}") ;;
  esac
done
scene b '{"name": "gar\u0007land", "components": [{"type": "dritat_tek_cift33"}]}' "${lights[@]}"
if one "check: what the show will not find" 1 "$(literal "lightshow: $B: 4 problems")" check --build "$B"; then
  want='scenes/b.json: "gar\u0007land" (dritat_tek_cift33): its own object has no sprite renderer
scenes/b.json: "gar\u0007land" (dritat_tek_cift33): no active object named "drita0"
scenes/b.json: "gar\u0007land" (dritat_tek_cift33): no active object named "drita16" (an object so named is inactive)
scenes/b.json: "gar\u0007land" (dritat_tek_cift33): object "drita33" has no sprite renderer'
  if [ "$(cat "$work/out")" != "$want" ]; then
    echo "FAIL check: stdout was:"
    cat "$work/out"
    failures=$((failures + 1))
  fi
fi
fresh
printf '{"scenes": ["scenes/a.json"]}' >"$B"
one "check: one-scene build with a switch to scene 1" 1 "$(literal "lightshow: $B: 1 problem")" check --build "$B"
if [ "$(cat "$work/out")" != 'scenes/a.json: "go" (scene2): loads scene 1, but the build has 1 scene' ]; then
  echo "FAIL check: one-scene build: stdout was: $(cat "$work/out")"
  failures=$((failures + 1))
fi

# A render or timeline that fails part way leaves no file behind, not even a temporary one, and
# no numbered frame either.
outputs=(last.png anim.gif)
command -v ffmpeg >/dev/null && outputs+=(movie.mp4 movie.webm)
for o in "${outputs[@]}" "f%03d.png"; do
  fresh
  mkdir "$work/render"
  one "render $o failing in frame 5" 1 "$(literal 'lightshow: frame 5: no active object named "back" with a button in scene 0')" \
    render --build "$B" --frames 8 --size 54x96 --click back@5 --out "$work/render/$o"
  left=$(cd "$work/render" && ls -A | tr '\n' ' ')
  want_left=""
  if [ "$left" != "$want_left" ]; then
    echo "FAIL render $o: left behind: $left"
    failures=$((failures + 1))
  fi
done
fresh
mkdir "$work/render"
one "timeline failing in frame 5" 1 "$(literal 'lightshow: frame 5: no active object named "back" with a button in scene 0')" \
  timeline --build "$B" --frames 8 --click back@5 --out "$work/render/t.png"
printf '{"scenes": []}' >"$B"
one "render of a bad build" 1 "$(literal "lightshow: $B: scenes: build has no scenes")" \
  render --build "$B" --frames 8 --size 54x96 --out "$work/render/x.gif"
if [ -n "$(ls -A "$work/render")" ]; then
  echo "FAIL timeline/render: left behind: $(ls -A "$work/render")"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
