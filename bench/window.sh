#!/usr/bin/env bash
# The window benchmark (bench/window_bench.cpp): refresh steps after small
# drawings and key events through the event queue, on the headless screen.
#
# usage: bench/window.sh [-n COUNT] [--build-dir DIR] [--no-build]
exec "$(dirname "${BASH_SOURCE[0]}")/cpp_bench.sh" "$0" window_bench 100000 "$@"
