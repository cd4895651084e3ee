#!/usr/bin/env bash
# Builds one of bench/'s C++ benchmark programs (Release, in its own build
# directory) and runs it on the headless screen. bench/window.sh and
# bench/objects.sh call it with their own target and default count.
#
# usage: bench/cpp_bench.sh CALLER TARGET DEFAULT_COUNT [-n COUNT] [--build-dir DIR] [--no-build]
set -u
caller="$1" target="$2" count="$3"
shift 3
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
name="$(basename "$caller")"
build_dir="$root/build-bench"
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    -n) count="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -h|--help) sed -n '2,5p' "$caller"; exit 0 ;;
    *) echo "$name: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ "$do_build" = 1 ]; then
  log="$build_dir/${target//_/-}-build.log"
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null || exit 2
  cmake --build "$build_dir" --target "$target" > "$log" 2>&1 || { tail -n 30 "$log" >&2; exit 2; }
fi
unset DISPLAY WAYLAND_DISPLAY
QT_QPA_PLATFORM=offscreen exec "$build_dir/$target" "$count"
