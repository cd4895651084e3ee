#!/usr/bin/env bash
# The controls benchmark (bench/controls_bench.cpp): a list box of 100000
# items filled, read back and filled again; a form of 1000 controls made.
#
# usage: bench/controls.sh [-n COUNT] [--build-dir DIR] [--no-build]
exec "$(dirname "${BASH_SOURCE[0]}")/cpp_bench.sh" "$0" controls_bench 100000 "$@"
