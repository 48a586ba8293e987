#!/usr/bin/env bash
# Compares what two builds of lightshow produce, for a change that must keep the show's output:
# traces must be byte-identical, and rendered frames identical pixel for pixel except inside the
# buttons' label boxes (where a change of text rasteriser may move glyph pixels).
#   tools/compare_with_before.sh OLD_LIGHTSHOW NEW_LIGHTSHOW
#   tools/compare_with_before.sh COMMIT [NEW_LIGHTSHOW]   builds COMMIT's lightshow in a temporary worktree
# Needs ImageMagick's convert and python3. Exit 0 when everything matches.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
old="${1:?usage: $0 OLD_LIGHTSHOW|COMMIT [NEW_LIGHTSHOW]}"
new="${2:-$here/build/app/lightshow}"
work="$(mktemp -d)"
cleanup() {
  if [ -n "${ref_tree:-}" ]; then git -C "$here" worktree remove --force "$ref_tree" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -x "$old" ]; then
  ref_tree="$work/ref"
  git -C "$here" worktree add --detach "$ref_tree" "$old" >/dev/null
  cmake -S "$ref_tree" -B "$ref_tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIGHTSHOW_TESTS=OFF \
        -DLIGHTSHOW_BENCH=OFF >/dev/null
  cmake --build "$ref_tree/build" -j 8 --target lightshow >/dev/null
  old="$ref_tree/build/app/lightshow"
fi

failed=0
say() { printf '%s\n' "$*"; }

# Traces: every frame's state, with clicks that switch scenes both ways.
for args in "--frames 1200 --scene 0" "--frames 1200 --scene 1" \
            "--frames 900 --click to_tree@200 --click to_garland@500"; do
  # shellcheck disable=SC2086
  "$old" trace $args >"$work/old.jsonl" 2>/dev/null || true
  # shellcheck disable=SC2086
  "$new" trace $args >"$work/new.jsonl" 2>/dev/null || true
  if cmp -s "$work/old.jsonl" "$work/new.jsonl"; then
    say "same   trace $args"
  else
    say "DIFFER trace $args"
    failed=1
  fi
done

# Frames: both scenes at several sizes and shapes, some after a scene switch.
frames=0
for size in 540x960 270x480 1080x1920 600x600 960x540 333x517; do
  for run in "--scene 0 --frames 1" "--scene 0 --frames 137" "--scene 1 --frames 260" \
             "--scene 0 --frames 300 --click to_tree@100"; do
    # shellcheck disable=SC2086
    "$old" render --size "$size" $run --out "$work/old.png" 2>/dev/null
    # shellcheck disable=SC2086
    "$new" render --size "$size" $run --out "$work/new.png" 2>/dev/null
    convert "$work/old.png" -depth 8 rgb:"$work/old.rgb"
    convert "$work/new.png" -depth 8 rgb:"$work/new.rgb"
    scene=0
    case "$run" in *"--scene 1"*|*to_tree*) scene=1 ;; esac
    if note=$(python3 - "$here/assets" "$scene" "$size" "$work/old.rgb" "$work/new.rgb" <<'PY'
import json, sys
assets, scene, size, a, b = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
w, h = (int(v) for v in size.split("x"))
build = json.load(open(f"{assets}/build.json"))
desc = json.load(open(f"{assets}/{build['scenes'][scene]}"))
rw, rh = desc.get("reference_size", [540, 960])
scale = min(w / rw, h / rh)
ox, oy = (w - rw * scale) / 2, (h - rh * scale) / 2
# The label box of each button: between its rounded ends, the middle 60% of its height, 2 px slack.
boxes = []
for o in desc["objects"]:
    if "button" not in o:
        continue
    bw, bh = (v * scale for v in o["button"]["size"])
    cx, cy = ox + o["position"][0] * scale, oy + o["position"][1] * scale
    lw, lh = bw - 0.8 * bh, 0.6 * bh
    boxes.append((cx - lw / 2 - 2, cy - lh / 2 - 2, cx + lw / 2 + 2, cy + lh / 2 + 2))
old, new = open(a, "rb").read(), open(b, "rb").read()
if len(old) != len(new):
    print("sizes differ"); sys.exit(1)
outside = inside = 0
for p in range(0, len(old), 3):
    if old[p:p + 3] != new[p:p + 3]:
        x, y = (p // 3) % w, (p // 3) // w
        if any(x0 <= x <= x1 and y0 <= y <= y1 for x0, y0, x1, y1 in boxes):
            inside += 1
        else:
            outside += 1
            if outside <= 3:
                print(f"  pixel ({x}, {y}) differs outside the label boxes")
print(f"({inside} label pixels differ)", end="")
sys.exit(1 if outside else 0)
PY
    ); then
      say "same   render --size $size $run $note"
    else
      say "DIFFER render --size $size $run $note"
      failed=1
    fi
    frames=$((frames + 1))
  done
done

[ "$failed" -eq 0 ] && say "all traces identical; all $frames frames identical outside the label boxes"
exit "$failed"
