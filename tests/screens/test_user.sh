# Sourced by the desktop tests whose peers refuse to run as root (a compositor, a screensaver
# daemon). Sets test_user: the caller itself when it is not root; else the system user
# "lightshow-test", made here when missing. "${as_test_user[@]}" CMD... runs CMD as that user,
# exec'd in place (setpriv, no shell between), so $! of one started with & is the command's own.
if [ "$(id -u)" -ne 0 ]; then
  test_user=$(id -un)
  as_test_user=()
else
  test_user=lightshow-test
  id "$test_user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin "$test_user" 2>/dev/null ||
    id "$test_user" >/dev/null 2>&1 || { echo "FAIL: cannot make the user $test_user"; exit 1; }
  as_test_user=(setpriv --reuid="$test_user" --regid="$test_user" --clear-groups --)
fi

# A peer this test needs is missing: skipped on a developer's machine, a failure in CI.
missing_peer() {
  if [ "${CI:-}" = true ]; then echo "FAIL: $1 (CI must have it)"; exit 1; fi
  echo "skipped: $1"
  exit 77
}
