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
echo "ok: the README's own-show commands ran and made every file"
