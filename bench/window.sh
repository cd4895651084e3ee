#!/usr/bin/env bash
# The window benchmark (bench/window_bench.cpp): refresh steps after small
# drawings and key events through the event queue, on the headless screen.
#
# usage: bench/window.sh [-n COUNT] [--build-dir DIR] [--no-build]
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
count=100000
build_dir="$root/build-bench"
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    -n) count="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -h|--help) sed -n '2,5p' "$0"; exit 0 ;;
    *) echo "window.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ "$do_build" = 1 ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null || exit 2
  cmake --build "$build_dir" --target window_bench > "$build_dir/window-bench-build.log" 2>&1 || {
    tail -n 30 "$build_dir/window-bench-build.log" >&2; exit 2; }
fi
unset DISPLAY WAYLAND_DISPLAY
QT_QPA_PLATFORM=offscreen exec "$build_dir/window_bench" "$count"
