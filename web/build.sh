#!/usr/bin/env bash
# Builds the web page into BUILD_DIR/site/ with Debian's emscripten (the module, the page, the
# manifest, the icons and the service worker); an up-to-date build does nothing. Used by
# `./dev web` and the browser tests.
#   web/build.sh [BUILD_DIR]      (default: build-web/ beside this folder)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$here/build-web}"
if ! command -v emcmake >/dev/null; then
  echo "web: emcmake not found (install Debian's emscripten package; ./dev web does)" >&2
  exit 1
fi
# Debian's emscripten finds its JavaScript helpers (acorn) through NODE_PATH.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  emcmake cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build_dir" -j "$(nproc)"
