#!/bin/sh
# The trace stays byte for byte what it was before the tree was reshaped: each run's SHA-256 is
# the one the program gave at that point, on the shipped build (with and without clicks, from
# either scene, ending on a bad click) and on two fixture builds (every chain type; broken lights).
# The shipped build is traced with --no-rotate: its first two scenes, as they always were, whatever
# the rotation through its scenes (which changes what the default trace shows after two cycles).
# Usage: trace_identical.sh LIGHTSHOW [REFERENCE_LIGHTSHOW]
#   With a reference program the two outputs are compared directly instead of the fixed hashes.
# A deliberate change to the shipped build's scenes changes the shipped hashes: check the new
# scenes with a reference program built from before the change (the second form), then take the
# new hashes from its output.
set -u
lightshow=$1
reference=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
fixtures="$here/../fixtures/model"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

status=0
# check NAME SHA256 EXIT -- trace arguments
check() {
  name=$1 want=$2 want_exit=$3
  shift 4
  "$lightshow" trace "$@" >"$tmp/out" 2>"$tmp/err"
  got_exit=$?
  if [ -n "$reference" ]; then
    "$reference" trace "$@" >"$tmp/ref" 2>/dev/null
    want=$(sha256sum <"$tmp/ref" | cut -d' ' -f1)
  fi
  got=$(sha256sum <"$tmp/out" | cut -d' ' -f1)
  if [ "$got" != "$want" ] || [ "$got_exit" != "$want_exit" ]; then
    echo "FAIL $name: sha256 $got exit $got_exit, expected $want exit $want_exit" >&2
    head -c 300 "$tmp/err" >&2
    status=1
  else
    echo "ok   $name"
  fi
}

check shipped ec6f9d81a8bcd3d0b8682b078943e4fda1d4ec82a1969a6ba76d39f45fc0ffc9 0 -- --no-rotate --frames 3000
check shipped_clicks 3751613cc6b5603e3a8d00fd0c1660022a43c24b85f7d6c24d46106086088724 0 -- --no-rotate \
  --frames 3000 --click to_tree@100 --click to_garland@700 --click to_tree@1500
check shipped_from_tree 9147040b124c93d0e45acede77200183d1d47ca91f048c0f8d06546cd7d6919c 0 -- --no-rotate \
  --scene 1 --frames 3000 --click to_garland@5 --click to_tree@2000
check shipped_bad_click 610a9fe04a758117a71eafd41663e6c84e06b5a2172c4d2b9f84bb6d628ada98 1 -- --no-rotate \
  --frames 3000 --click to_tree@100 --click to_garland@700 --click to_tree@1500 --click to_tree@1501
check all_variants 795dff0b45e69a53619b2de11d7b84db47994b3b71fdb5bca13bbb01346e1226 0 -- \
  --frames 3000 --build "$fixtures/all_variants/build.json"
check broken_lights 790d00f695ecdcb5d22f4f0138af748cc00ce8845a9f1d634f416545a4e08969 0 -- \
  --frames 3000 --build "$fixtures/broken_lights/build.json"
exit $status
