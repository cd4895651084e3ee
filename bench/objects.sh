#!/usr/bin/env bash
# The Object interface benchmark (bench/objects_bench.cpp): 10000 objects
# created, given 10 attributes, read back and freed, on the headless screen.
#
# usage: bench/objects.sh [-n COUNT] [--build-dir DIR] [--no-build]
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
count=10000
build_dir="$root/build-bench"
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    -n) count="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -h|--help) sed -n '2,5p' "$0"; exit 0 ;;
    *) echo "objects.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ "$do_build" = 1 ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null || exit 2
  cmake --build "$build_dir" --target objects_bench > "$build_dir/objects-bench-build.log" 2>&1 || {
    tail -n 30 "$build_dir/objects-bench-build.log" >&2; exit 2; }
fi
unset DISPLAY WAYLAND_DISPLAY
QT_QPA_PLATFORM=offscreen exec "$build_dir/objects_bench" "$count"
