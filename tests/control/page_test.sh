#!/usr/bin/env bash
# The web page as the player's remote, in headless chromium, for ctest: builds the page as the web
# tests do (web/build.sh into LIGHTSHOW_WEB_BUILD_DIR or build-web/, under their lock), with their
# playwright-core, then runs page_test.mjs against `lightshow serve`. Exit 77 (skipped) where a
# tool is missing, except in CI, where that is a failure.
#   tests/control/page_test.sh PATH/TO/lightshow SOURCE_DIR [SCRIPT]   (SCRIPT: page_test.mjs unless given)
set -euo pipefail
program="$1"
source_dir="$2"
script="${3:-page_test.mjs}"
web_build="${LIGHTSHOW_WEB_BUILD_DIR:-$source_dir/build-web}"
for tool in em++ node npm chromium; do
  if ! command -v "$tool" >/dev/null; then
    echo "page test: $tool not found (./dev installs it)"
    [ "${CI:-}" = true ] && exit 1
    exit 77
  fi
done
mkdir -p "$web_build"
exec 9>"$web_build/.test.lock"
flock 9
"$source_dir/web/build.sh" "$web_build" >/dev/null
modules="$web_build/test-node"
mkdir -p "$modules"
if ! cmp -s "$source_dir/tests/web/package-lock.json" "$modules/package-lock.json" ||
   [ ! -d "$modules/node_modules/playwright-core" ]; then
  cp "$source_dir/tests/web/package.json" "$source_dir/tests/web/package-lock.json" "$modules/"
  (cd "$modules" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
NODE_PATH="$modules/node_modules" LIGHTSHOW_CHROMIUM="$(command -v chromium)" \
  node "$source_dir/tests/control/$script" "$program" "$web_build/site"
