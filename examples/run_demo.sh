#!/usr/bin/env bash
# Assembles the example programs, binds them to the run-time and runs them
# in a scratch directory: primes writes its result to a file, printed here;
# table and guess are text programs, run in batch mode so that what they
# write into their window comes out here as lines.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

for p in primes table guess; do
  "$build/ybasm" --bind "examples/$p.ybs" -o "$build/$p"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
(cd "$work" && "$build/primes") || status=$?
echo "demo: primes ended with exit code $status and wrote primes.txt:"
cat "$work/primes.txt"
[ "$status" = 0 ] || exit "$status"

echo "demo: the last rows of table:"
(cd "$work" && YB_BATCH=1 "$build/table" | tail -3)
echo "demo: printf '50\\n60\\n55\\n' | guess:"
(cd "$work" && printf '50\n60\n55\n' | YB_BATCH=1 "$build/guess")
