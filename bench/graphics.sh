#!/usr/bin/env bash
# The graphic objects and menus benchmark (bench/graphics_bench.cpp): N
# rectangles redrawn with their window, the widest and the deepest menu
# bars, on the headless screen.
#
# usage: bench/graphics.sh [-n COUNT] [--build-dir DIR] [--no-build]
exec "$(dirname "${BASH_SOURCE[0]}")/cpp_bench.sh" "$0" graphics_bench 1000 "$@"
