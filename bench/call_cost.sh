#!/usr/bin/env bash
# The cost of one call and return of a routine with a simple prologue (two
# number parameters by value, one number local): bench/call_cost.ybs run
# with the call and without it (a NOP instead), alternately; the difference
# over the 2·10^7 turns is the time of a call, its LEAVE and the prologue,
# less a NOP. Also callgrind's instructions per call and return (at 2·10^5
# turns) when valgrind is there.
# usage: bench/call_cost.sh [-n RUNS] [--build-dir DIR]   (default 5 runs, build-bench)
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
runs=5
build_dir="$root/build-bench"
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    *) echo "usage: call_cost.sh [-n RUNS] [--build-dir DIR]" >&2; exit 2 ;;
  esac
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cat "$here/call_cost.ybs" "$here/common.ybs" > "$tmp/cc.ybs"
"$build_dir/ybasm" --bind --runtime "$build_dir/yb" "$tmp/cc.ybs" -o "$tmp/cc" > /dev/null || exit 2
ms() { local t0 t1; t0=$(date +%s%N); (cd "$tmp" && env -u DISPLAY "$@" > /dev/null 2>&1); t1=$(date +%s%N); echo $(( (t1 - t0) / 1000 )); }
: > "$tmp/d"
for ((k = 1; k <= runs; k++)); do
  a=$(ms "$tmp/cc")
  b=$(ms "$tmp/cc" call)
  echo "$(( b - a ))" >> "$tmp/d"
done
sort -n "$tmp/d" | awk '{v[NR] = $1 / 2e7 * 1000} END {printf "ns per call and return: min %.2f, median %.2f, max %.2f (%d pairs)\n", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR], NR}'
if command -v valgrind > /dev/null; then
  sed 's/mov 20000000, n/mov 200000, n/' "$tmp/cc.ybs" > "$tmp/cs.ybs"
  "$build_dir/ybasm" --bind --no-strip --runtime "$build_dir/yb" "$tmp/cs.ybs" -o "$tmp/cs" > /dev/null || exit 2
  ir() { (cd "$tmp" && env -u DISPLAY valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*run_loop*' \
    --callgrind-out-file=/dev/null "$@" 2>&1 | sed -n 's/.*Collected : //p'); }
  a=$(ir "$tmp/cs"); b=$(ir "$tmp/cs" call)
  awk -v a="$a" -v b="$b" 'BEGIN {printf "instructions per call and return (callgrind, less a NOP): %.0f\n", (b - a) / 2e5}'
fi
