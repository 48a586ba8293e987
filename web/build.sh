#!/usr/bin/env bash
# Builds the web page into BUILD_DIR/site/ with Debian's emscripten (the module, the page, the
# manifest, the icons and the service worker); an up-to-date build does nothing. Used by
# `./dev web` and the browser tests.
#   web/build.sh [BUILD_DIR]      (default: build-web/ beside this folder)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$here/build-web}"
if ! command -v em++ >/dev/null; then
  echo "web: em++ not found (install Debian's emscripten package; ./dev web does)" >&2
  exit 1
fi
# Debian's emscripten finds its JavaScript helpers (acorn) through NODE_PATH.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  (cd "$here" && cmake --preset web -B "$build_dir" >/dev/null)
fi
cmake --build "$build_dir" -j "$(nproc)"
