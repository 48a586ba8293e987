#!/usr/bin/env bash
# Makes the page's icons (web/page/icons/) from a frame of the tree scene, drawn by lightshow
# itself: the top square of a slightly tall canvas, so the tree fills it and the button is cut off.
#   web/make_icons.sh [PATH/TO/lightshow]     (needs ImageMagick's convert)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
program="${1:-$here/../build/app/lightshow}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for side in 192 512; do
  "$program" render --scene 1 --frames 280 --size "${side}x$((side * 600 / 512))" --out "$tmp/frame.png"
  convert "$tmp/frame.png" -crop "${side}x${side}+0+0" +repage -strip "$here/page/icons/icon-$side.png"
done
