#!/usr/bin/env bash
# The show under the real screensaver daemon (xscreensaver, run as a user that is not root, as it
# insists), on Xvfb, with the programs: line the README gives: activated, the daemon's window
# shows the frame as rendered headless at the screen's size; another entry selected, the other
# scene; deactivated, the show is gone within a second, with no shared memory left behind. The
# shipped hack description is one the daemon's settings read: its options are play's.
# Usage: screensaver_test.sh LIGHTSHOW DESCRIPTION_XML
set -u
lightshow=$1
description=$2
. "$(dirname "$0")/test_user.sh"
for tool in Xvfb xscreensaver xscreensaver-command import compare ipcs python3 setpriv; do
  command -v "$tool" >/dev/null || missing_peer "$tool is not installed"
done

work=$(mktemp -d)
chmod 755 "$work"
xvfb_pid=
saver_pid=
cleanup() {
  [ -n "$saver_pid" ] && kill "$saver_pid" 2>/dev/null && wait "$saver_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/saver.log" ] && tail -n 15 "$work/saver.log" | sed 's/^/  daemon: /'; exit 1; }

"${as_test_user[@]}" test -x "$lightshow" || fail "$test_user cannot run $lightshow (a folder on its path is closed)"

# The options of the description are play's: each option's arguments, taken by play's parser.
python3 - "$description" "$lightshow" <<'EOF' || fail "the hack description does not match play's options"
import subprocess, sys, xml.etree.ElementTree as et
root = et.parse(sys.argv[1]).getroot()
base = [c.get("arg") for c in root.findall("command")]
assert root.get("name") == "lightshow" and base == ["play", "--root"], (root.get("name"), base)
args = []
for o in root.iter("option"):
    if o.get("arg-set"): args.append(o.get("arg-set").split())
for n in root.iter("number"):
    for v in (n.get("low"), n.get("high"), n.get("default")): args.append(n.get("arg").replace("%", v).split())
for a in args:
    r = subprocess.run([sys.argv[2]] + base + a + ["--help"], capture_output=True, text=True)
    assert r.returncode == 0, (a, r.stderr)
EOF

. "$(dirname "$0")/display.sh"
start_xvfb 640x480x24
unset XSCREENSAVER_WINDOW WAYLAND_DISPLAY XDG_SESSION_TYPE

# The daemon's settings: the README's programs: line (with a test hook that holds frame 75), no
# fading, no lock, never on by itself.
home=$work/home
mkdir "$home"
frame=75
cat >"$home/.xscreensaver" <<EOF
mode: one
selected: 0
lock: False
fade: False
unfade: False
splash: False
timeout: 8:00:00
programs: \\
  "Lightshow"  $lightshow play --root --pause-at $frame \\n\\
  "Lightshow: tree"  $lightshow play --root --scene 1 --pause-at $frame \\n
EOF
[ "$(id -u)" -eq 0 ] && chown -R "$test_user" "$home"
saver() { HOME=$home "${as_test_user[@]}" xscreensaver-command "$@" >>"$work/command.log" 2>&1; }
HOME=$home "${as_test_user[@]}" xscreensaver -no-splash -verbose >"$work/saver.log" 2>&1 &
saver_pid=$!
wait_for 60 saver -version || fail "the daemon did not start"

show_pids() { ps -u "$test_user" -o pid=,stat=,args= | awk '$2 !~ /Z/ && $3 == "'"$lightshow"'" { print $1 }'; }
# Whether the screen shows scene $1's frame as rendered at its size, within 30 s.
screen_shows() {
  "$lightshow" render --no-buttons --scene "$1" --frames $frame --size 640x480 --out "$work/render_$1.png" || fail "render failed"
  shows root "$work/render_$1.png" "screen_$1"
}

saver -activate || fail "-activate was refused"
screen_shows 0 || fail "activated, the screen does not show the garland as rendered headless"
[ "$(show_pids | wc -l)" -eq 1 ] || fail "not one show running: $(show_pids)"
first=$(show_pids)
echo "ok: activated, the daemon's window shows the show as rendered headless"

saver -select 2 || fail "-select 2 was refused"
screen_shows 1 || fail "entry 2 selected, the screen does not show the tree"
show_pids | grep -qx "$first" && fail "the first entry's show still runs"
second=$(show_pids)
echo "ok: another entry selected, its show replaces the first"

saver -deactivate || fail "-deactivate was refused"
for _ in $(seq 10); do [ -z "$(show_pids)" ] && break; sleep 0.1; done
[ -z "$(show_pids)" ] || fail "the show still runs a second after -deactivate"
for pid in $first $second; do
  ipcs -m -p | awk -v pid="$pid" '$3 == pid { found = 1 } END { exit !found }' &&
    fail "a shared-memory segment of the show was left behind"
done
grep -q "exited normally with SIGTERM" "$work/saver.log" || fail "the daemon did not see the show end on SIGTERM"
echo "ok: deactivated, the show is gone within a second and leaves nothing behind"
