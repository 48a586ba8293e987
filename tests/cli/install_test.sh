#!/usr/bin/env bash
# What `cmake --install` puts where a desktop and a shell look, checked with their own tools: the
# manual page renders with man, the launcher passes desktop-file-validate, and bash completes
# commands, options and scene names through the installed completion (compgen driven).
# Usage: install_test.sh BUILD_DIR
set -u
build=${1:?usage: install_test.sh BUILD_DIR}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/lightshow-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
need() {  # a tool the check needs: missing, it fails under CI and skips elsewhere
  command -v "$1" >/dev/null && return 0
  [ "${CI:-}" = true ] && fail "$1 is not installed"
  echo "skipped: $1 is not installed"
  exit 77
}
need man
need desktop-file-validate

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
program="$prefix/bin/lightshow"
[ -x "$program" ] || fail "no program at $program"

# The manual page: every command has its section, said as --help says it.
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/lightshow.1" 2>&1) || fail "man -l: $page"
for c in PLAY TRACE CHECK RENDER TIMELINE SCENES SERVE; do
  grep -q "^$c" <<<"$page" || fail "the manual page has no $c section"
done
grep -q -- "--duration" <<<"$page" || fail "the manual page does not say render's --duration"
echo "ok: man renders the page, a section per command"

# The launcher, with its icon where the icon theme looks.
out=$(desktop-file-validate "$prefix/share/applications/lightshow.desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
[ -f "$prefix/share/icons/hicolor/512x512/apps/lightshow.png" ] || fail "no icon"
echo "ok: the launcher is valid and has its icon"

# Bash completion, as bash runs it on a TAB.
complete_line() {  # complete_line WORD...: the completions of the last word
  PATH="$prefix/bin:$PATH" bash -c '
    source "$1/share/bash-completion/completions/lightshow"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"
    __lightshow_complete
    printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix" "$@"
}
[ "$(complete_line lightshow ren)" = render ] || fail "lightshow ren<TAB>: $(complete_line lightshow ren)"
scenes=$(complete_line lightshow play --scene "" | sort | tr '\n' ' ')
for s in 0 1 garland tree; do grep -qw "$s" <<<"$scenes" || fail "--scene <TAB> lacks $s: $scenes"; done
grep -qx -- "--duration" <<<"$(complete_line lightshow render --dur)" || fail "render --dur<TAB> is not --duration"
[ "$(complete_line lightshow play --display n)" = none ] || fail "--display n<TAB>"
echo "ok: bash completes commands, options and scene names"
exit 0
