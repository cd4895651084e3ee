#!/usr/bin/env bash
# Binds the bundled example program to the run-time and runs it.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
example=examples/hello.ybs
if [ -x "$build/ybasm" ] && [ -f "$example" ]; then
    "$build/ybasm" --bind "$example" -o "$build/hello"
    "$build/hello"
else
    # No assembler or example yet: bind an empty image to show the loader's
    # check (a headless run prints the error box on standard error).
    : >"$build/empty.img"
    "$build/ybbind" "$build/empty.img" -o "$build/empty-demo"
    echo "demo: running a program with an empty image:"
    "$build/empty-demo" || echo "demo: it stopped with exit code $?, as it should"
fi
