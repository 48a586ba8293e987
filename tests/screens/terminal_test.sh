#!/usr/bin/env bash
# `lightshow` with no display, in a terminal (a tmux pane): it says so in one line and plays as
# 24-bit colour half-block cells (256 or 16 colours where COLORTERM and TERM say so), follows a resize, takes a mouse click on a button, and q (exit
# 0), Ctrl-C (130), Ctrl-\ (131) and SIGTERM (143) each end it with the terminal as it was, as
# every end signal ends every command; another signal (SIGUSR1)
# and a failure (a screenshot that cannot be written) leave the terminal as it was too, and the
# failure still shows the error reports held back while the show was on. Without a terminal at all
# it fails with one clear line. Exits 77 (skipped) without tmux or python3.
# Usage: terminal_test.sh LIGHTSHOW
set -u
lightshow=$1
work=$(mktemp -d)
sock="lightshow-test-$$"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.err; do [ -f "$f" ] && sed "s|^|  $(basename "$f"): |" "$f"; done
  exit 1
}
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER COLORTERM=truecolor)

# Neither a window nor a terminal: one line, exit 1.
"${nodisplay[@]}" "$lightshow" </dev/null >"$work/none.out" 2>"$work/none.err"
status=$?
[ $status -eq 1 ] || fail "with no display and no terminal, exit $status (want 1)"
[ "$(wc -l <"$work/none.err")" -eq 1 ] && grep -q 'no window could be opened' "$work/none.err" ||
  fail "with no display and no terminal, not one clear line"
[ -s "$work/none.out" ] && fail "with no display and no terminal, something on stdout"
echo "ok: no display and no terminal: one clear line, exit 1"

for tool in tmux python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

# Each run records the terminal mode before and after, and the exit status.
run() {  # run NAME ARGS...: the command line of one run in the pane
  local name=$1
  shift
  printf 'stty -g >%q; %s %q' "$work/$name.stty0" "${nodisplay[*]}" "$lightshow"
  [ $# -gt 0 ] && printf ' %q' "$@"
  printf ' 2>%q; echo $? >%q; stty -g >%q; read next; ' "$work/$name.err" "$work/$name.rc" "$work/$name.stty1"
}
# Between runs the pane waits for Enter, so each run's leaving can be looked at on its own.
broken="$(cd "$(dirname "${BASH_SOURCE[0]}")/../fixtures/model/missing_lights" && pwd)/build.json"
# The pane's shell goes on after a run that Ctrl-C ended: a shell whose foreground program dies of
# SIGINT otherwise takes the signal as its own and stops the script, as it should.
script="trap : INT; $(run keys) $(run interrupt --scene 1) $(run terminate) $(run quit) $(run usr1)"
script+=" $(run failing --build "$broken" --pause-at 30 --screenshot "$work/no/such/folder/shot.png") sleep 600"
tmux -L "$sock" -f /dev/null new-session -d -s show -x 100 -y 40 "$script" || fail "cannot start tmux"
pane="show:0.0"
tm() { tmux -L "$sock" "$@"; }

capture() { tm capture-pane -p -t "$pane" "$@"; }
wait_for() {  # wait_for TEXT: until the pane shows TEXT
  for _ in $(seq 100); do capture | grep -q -- "$1" && return 0; sleep 0.05; done
  return 1
}
# The column where TEXT starts on the pane (characters, not bytes), or -1.
column_of() {
  capture | python3 -c 'import sys
t = sys.argv[1]
for line in sys.stdin.read().splitlines():
    if t in line:
        print(line.index(t)); break
else:
    print(-1)' "$1"
}
finished() {  # finished NAME: wait until run NAME has exited (its last record written)
  for _ in $(seq 100); do [ -s "$work/$1.stty1" ] && return 0; sleep 0.05; done
  return 1
}
check_restored() {  # check_restored NAME [STATUS]: exit STATUS (0), terminal mode and screen as before
  finished "$1" || fail "$1: the show did not end"
  [ "$(cat "$work/$1.rc")" = "${2:-0}" ] || fail "$1: exit $(cat "$work/$1.rc") (want ${2:-0})"
  cmp -s "$work/$1.stty0" "$work/$1.stty1" || fail "$1: the terminal mode was not restored"
  [ "$(tm display -p -t "$pane" '#{alternate_on}')" = "0" ] || fail "$1: still on the alternate screen"
  [ "$(tm display -p -t "$pane" '#{cursor_flag}')" = "1" ] || fail "$1: the cursor is still hidden"
  capture | grep -q '▀' && fail "$1: the picture is still on the screen"
  tm send-keys -t "$pane" Enter
  return 0
}

# Run 1: keys. The show comes up in colour cells, with the button's label.
wait_for 'Tree' || fail "keys: no button label on the terminal"
grep -q 'no window could be opened (.*); playing in the terminal' "$work/keys.err" ||
  fail "keys: no one-line message about the terminal"
coloured=$(capture -e)
grep -q '38;2;' <<<"$coloured" && grep -q '48;2;' <<<"$coloured" && grep -q '▀' <<<"$coloured" ||
  fail "keys: no 24-bit colour half-block cells"
[ "$(tm display -p -t "$pane" '#{alternate_on}')" = "1" ] || fail "keys: not on the alternate screen"
echo "ok: the show plays in 24-bit colour half-block cells"

# A resize: the picture follows, centred on the new width.
wide=$(column_of 'Tree')
tm resize-window -t "show:0" -x 60 -y 30
narrow=-1
for _ in $(seq 100); do
  narrow=$(column_of 'Tree')
  [ "$narrow" -ge 0 ] && [ "$narrow" != "$wide" ] && break
  sleep 0.05
done
[ "$wide" -ge 0 ] && [ "$narrow" -ge 0 ] && [ "$narrow" -lt "$wide" ] ||
  fail "keys: the picture did not follow the resize (label at column $wide, then $narrow)"
echo "ok: the picture follows a resize (label from column $wide to $narrow)"

# A mouse press on the label's cell (SGR mouse report, 1-based) presses the button.
row=$(capture | grep -n 'Tree' | head -n1 | cut -d: -f1)
tm send-keys -t "$pane" -l $'\e[<0;'"$((narrow + 2))"';'"$row"'M'
wait_for 'Garland' || fail "keys: the click did not switch to the tree"
echo "ok: a mouse click on the button switched the scene"

tm send-keys -t "$pane" q
check_restored keys
echo "ok: q ends the show and restores the terminal"

# Run 2: Ctrl-C.
wait_for 'Garland' || fail "interrupt: the show did not start"
tm send-keys -t "$pane" C-c
check_restored interrupt 130
echo "ok: Ctrl-C ends the show with exit 130 and restores the terminal"

# Run 3: SIGTERM from outside.
wait_for 'Tree' || fail "terminate: the show did not start"
shell=$(tm display -p -t "$pane" '#{pane_pid}')
pid=$(pgrep -P "$shell" -x lightshow | head -n1)
[ -n "$pid" ] || fail "terminate: cannot find the running show"
kill -TERM "$pid"
check_restored terminate 143
echo "ok: SIGTERM ends the show with exit 143 and restores the terminal"

# Run 4: Ctrl-\ (SIGQUIT) ends it as q does.
wait_for 'Tree' || fail "quit: the show did not start"
tm send-keys -t "$pane" 'C-\'
check_restored quit 131
echo "ok: Ctrl-\\ ends the show with exit 131 and restores the terminal"

# Run 5: a signal the show does not expect still finds the terminal given back, then ends it.
wait_for 'Tree' || fail "usr1: the show did not start"
pid=$(pgrep -P "$shell" -x lightshow | head -n1)
kill -USR1 "$pid"
check_restored usr1 $((128 + 10))
echo "ok: SIGUSR1 ends the show with the terminal restored"

# Run 6: a failure while the terminal view is up: the terminal comes back, the held-back error
# reports come out before the error itself.
check_restored failing 1
grep -q 'no active object named "drita0"' "$work/failing.err" || fail "failing: the held-back reports were lost"
grep -q 'shot.png' "$work/failing.err" || fail "failing: the error is not told"
echo "ok: a failure restores the terminal and keeps the held-back reports"

# The colours a terminal without 24-bit colour takes: without COLORTERM the 256-colour palette,
# with TERM=linux the 16 colours (30-37, 90-97 and their backgrounds), and never 24-bit codes.
depth_run() {  # depth_run TERM WANT NOT: the escapes of the show's cells in a pane of that TERM
  local term=$1 want=$2 not=$3 session="depth$RANDOM"
  tm new-session -d -s "$session" -x 80 -y 30 \
    "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u COLORTERM TERM=$term $(printf %q "$lightshow") 2>/dev/null; sleep 600"
  local cells=""
  for _ in $(seq 100); do
    cells=$(tm capture-pane -p -e -t "$session:0.0")
    grep -q '▀' <<<"$cells" && break
    sleep 0.05
  done
  tm kill-session -t "$session"
  grep -q '▀' <<<"$cells" || fail "TERM=$term: the show did not come up"
  grep -Eq "$want" <<<"$cells" || fail "TERM=$term: no colour codes matching $want"
  grep -Eq "$not" <<<"$cells" && fail "TERM=$term: codes of a deeper palette ($not)"
  return 0
}
depth_run xterm-256color '\[([0-9;]*;)?(38|48);5;[0-9]+' '(38|48);2;'
echo "ok: TERM=xterm-256color without COLORTERM: the 256-colour palette"
depth_run linux '\[([0-9;]*;)?(3[0-7]|9[0-7]|4[0-7]|10[0-7])m' '(38|48);[25];'
echo "ok: TERM=linux: 16 colours"
