#!/bin/sh
# The README's "Make your own show" commands, run verbatim in a fresh folder with this lightshow
# first on PATH: `lightshow new`, then every command on the new build, down to a GIF and an FSEQ.
# Then what the files hold: one scene of two strings, a picture, a sequence of the strings' pixels.
# Usage: own_show.sh LIGHTSHOW README
set -eu
lightshow=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$lightshow" "$work/bin/lightshow"

# The first sh block after the section's heading.
awk '/^## Make your own show/ { section = 1; next }
     section && /^```sh/ { block = 1; next }
     block && /^```/ { exit }
     block { print }' "$readme" >"$work/commands.sh"
[ -s "$work/commands.sh" ] || { echo "FAIL: no commands under \"## Make your own show\" in $readme" >&2; exit 1; }
grep -q '^lightshow new ' "$work/commands.sh" || { echo "FAIL: the section does not start with lightshow new" >&2; exit 1; }

(cd "$work" && PATH="$work/bin:$PATH" sh -ex commands.sh) >"$work/log" 2>&1 || {
  echo "FAIL: the README's commands:" >&2
  tail -20 "$work/log" >&2
  exit 1
}
show="$work/myshow"
for f in build.json scenes/lights.json lights.json shot.png show.gif show.fseq trace.jsonl timeline.png \
         schema/scene.schema.json; do
  [ -s "$show/$f" ] || { echo "FAIL: $f was not made" >&2; exit 1; }
done
head -c 6 "$show/show.gif" | grep -q GIF89a || { echo "FAIL: show.gif is no GIF" >&2; exit 1; }
head -c 4 "$show/show.fseq" | grep -q PSEQ || { echo "FAIL: show.fseq is no FSEQ" >&2; exit 1; }
grep -q '"type":"light_string"' "$show/trace.jsonl" || { echo "FAIL: the trace shows no light string" >&2; exit 1; }
# A second `new` into the same folder is refused: nothing of it is replaced.
if (cd "$work" && "$lightshow" new myshow) 2>"$work/err"; then
  echo "FAIL: new into a folder that is there already" >&2
  exit 1
fi
grep -q "is there already" "$work/err" || { echo "FAIL: $(cat "$work/err")" >&2; exit 1; }

# A shipped scene copied beside the shipped build's scenes plays on its own with every command:
# its sprites are found in the folder above it, the copied build's.
cp -r "$(dirname "$readme")/assets" "$work/copy"
cp "$work/copy/scenes/garland.json" "$work/copy/scenes/mine.json"
(cd "$work/copy" &&
  "$lightshow" play --display none --frames 30 scenes/mine.json &&
  "$lightshow" render --frames 30 --size 270x480 --out mine.png scenes/mine.json &&
  "$lightshow" trace --frames 3 scenes/mine.json >mine.jsonl &&
  "$lightshow" trace --frames 3 --click to_tree@2 build.json >/dev/null &&
  "$lightshow" timeline --cycle --out mine-timeline.png scenes/mine.json &&
  "$lightshow" check scenes/mine.json) >"$work/copy.log" 2>&1 || {
  echo "FAIL: a copied scene on its own:" >&2
  tail -5 "$work/copy.log" >&2
  exit 1
}
[ -s "$work/copy/mine.png" ] && [ -s "$work/copy/mine-timeline.png" ] || { echo "FAIL: no picture of the copied scene" >&2; exit 1; }
# check finds nothing wrong, and warns of what the copy lost: its "$schema" names no file from
# there (the fix names the shipped schema), and its switch has no other scene to go to.
grep -q '^scenes/mine.json: 1 scene, no problems$' "$work/copy.log" || { echo "FAIL: check: $(cat "$work/copy.log")" >&2; exit 1; }
grep -q '^warning: scenes/mine.json: "\$schema" "../../docs/schema/scene.schema.json" names no file from its folder.*write "\$schema": "file:///.*/scene.schema.json"' "$work/copy.log" ||
  { echo "FAIL: no warning of the copy's \$schema: $(cat "$work/copy.log")" >&2; exit 1; }
grep -q '^warning: scenes/mine.json: .*loads scene 1, which a scene played on its own does not have' "$work/copy.log" ||
  { echo "FAIL: no warning of the copy's switch: $(cat "$work/copy.log")" >&2; exit 1; }
grep -q '"type":"dritat_tek_cift33"' "$work/copy/mine.jsonl" || { echo "FAIL: the copied scene's trace has no chain" >&2; exit 1; }
# Its sprite gone from every folder, the message names each folder looked in.
rm "$work/copy/sprites/room.png"
if (cd "$work/copy" && "$lightshow" trace --frames 1 scenes/mine.json) >/dev/null 2>"$work/err"; then
  echo "FAIL: a copied scene played without its sprite" >&2
  exit 1
fi
copy=$(cd "$work/copy" && pwd -P)
grep -qF "no such file \"sprites/room.png\" (looked in $copy/scenes, $copy)" "$work/err" || { echo "FAIL: $(cat "$work/err")" >&2; exit 1; }
echo "ok: the README's own-show commands ran and made every file; a copied scene plays on its own"
