#!/usr/bin/env bash
# The text-edit benchmark (bench/textedit_bench.cpp): 100000 paragraphs of
# 100 characters (10 MB) set, shown, read back, counted, replaced and typed into.
#
# usage: bench/textedit.sh [-n COUNT] [--build-dir DIR] [--no-build]
exec "$(dirname "${BASH_SOURCE[0]}")/cpp_bench.sh" "$0" textedit_bench 100000 "$@"
