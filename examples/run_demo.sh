#!/usr/bin/env bash
# Assembles the example program, binds it to the run-time and runs it in a
# scratch directory; the program writes its result to a file, printed here.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

"$build/ybasm" --bind examples/primes.ybs -o "$build/primes"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
(cd "$work" && "$build/primes") || status=$?
echo "demo: primes ended with exit code $status and wrote primes.txt:"
cat "$work/primes.txt"
exit "$status"
