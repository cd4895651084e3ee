#!/usr/bin/env bash
# The Object interface benchmark (bench/objects_bench.cpp): 10000 objects
# created, given 10 attributes, read back and freed, on the headless screen.
#
# usage: bench/objects.sh [-n COUNT] [--build-dir DIR] [--no-build]
exec "$(dirname "${BASH_SOURCE[0]}")/cpp_bench.sh" "$0" objects_bench 10000 "$@"
