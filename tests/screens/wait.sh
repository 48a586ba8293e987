# Sourced by the display tests: waiting on a condition by the clock, not by a count of tries, so
# a machine busy with other work gets the same generous time as an idle one.

# Runs COMMAND (a program or a shell function) every 0.05 s until it succeeds, for at most SECONDS
# of wall time; succeeds when COMMAND did. Usage: wait_for SECONDS COMMAND [ARGS...]
wait_for() {
  local end=$(($(date +%s%N) + $1 * 1000000000))
  shift
  while :; do
    "$@" && return 0
    [ "$(date +%s%N)" -lt "$end" ] || return 1
    sleep 0.05
  done
}
