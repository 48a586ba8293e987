#!/usr/bin/env bash
# The web page's tests in headless chromium, for ctest: builds the page (web/build.sh, into
# LIGHTSHOW_WEB_BUILD_DIR or build-web/ of the source tree), installs playwright-core there from
# tests/web/package-lock.json (never a browser: the system's chromium is used), then runs
# web_test.mjs against the native program, on node 18 (Debian 12's) or later. Exit 77 (skipped)
# where a tool it needs is missing; under CI (CI=true), where the test must run, exit 1 instead.
#   tests/web/run.sh PATH/TO/lightshow SOURCE_DIR [web_test.mjs options]
set -euo pipefail
program="$1"
source_dir="$2"
shift 2
web_build="${LIGHTSHOW_WEB_BUILD_DIR:-$source_dir/build-web}"
skip() {
  echo "web test: skipped: $*"
  [ "${CI:-}" = true ] && { echo "web test: CI runs it, so a skip is a failure"; exit 1; }
  exit 77
}
for tool in em++ node npm python3; do
  command -v "$tool" >/dev/null || skip "$tool not found (./dev installs it)"
done
[ "$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)" -ge 18 ] ||
  skip "node $(node --version) is older than 18, which playwright-core needs"
[ -n "${LIGHTSHOW_CHROMIUM:-}" ] || command -v chromium >/dev/null || skip "chromium not found (./dev installs it)"

# One run at a time per build folder: suites of two build trees share it, and one would rebuild the
# site and reinstall playwright-core under the other's browser. The lock is held until node exits.
mkdir -p "$web_build"
exec 9>"$web_build/.test.lock"
flock 9

"$source_dir/web/build.sh" "$web_build" >/dev/null

# playwright-core, as the lock file pins it, in the build folder (not the source tree).
modules="$web_build/test-node"
mkdir -p "$modules"
if ! cmp -s "$source_dir/tests/web/package-lock.json" "$modules/package-lock.json" ||
   [ ! -d "$modules/node_modules/playwright-core" ]; then
  cp "$source_dir/tests/web/package.json" "$source_dir/tests/web/package-lock.json" "$modules/"
  (cd "$modules" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
cp "$source_dir/tests/web/web_test.mjs" "$source_dir/tests/web/wallpaper_test.mjs" "$source_dir/tests/web/pointer_test.mjs" \
  "$modules/"

exec node "$modules/web_test.mjs" --site "$web_build/site" --lightshow "$program" \
  --serve "$source_dir/web/serve.py" "$@"
