#!/usr/bin/env bash
# The robustness part of CI (docs/robustness.md), after `make test`:
#   1. the sanitizer build (clang, AddressSanitizer + UndefinedBehaviorSanitizer,
#      with the fuzz targets) of the runtime, the tools and the tests;
#   2. the whole test suite under it;
#   3. failure injection over every program the suite runs;
#   4. a short run of each fuzz target: a fixed seed and a fixed number of
#      inputs (FUZZ_RUNS, default 2000; at most FUZZ_SECONDS, default 300),
#      so CI does the same work on every run and a finding there is
#      repeatable; the long, open-ended runs are fuzz/run.sh's job.
#
# usage: fuzz/ci.sh [BUILD_DIR]   (default build-ci-sanitize)
# Exit status: 0 when all of it passed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build-ci-sanitize}"
seconds="${FUZZ_SECONDS:-300}"
runs="${FUZZ_RUNS:-2000}"
jobs="$(nproc)"
fuzz_targets="ybdis ybasm bifs pictures objects events devices image"
export QT_QPA_PLATFORM=offscreen

step() { echo "== fuzz/ci.sh: $* ($(date -u +%H:%M:%S))"; }

# RelWithDebInfo (-O2 -g) as the build before the Release default: the
# sanitized interpreter loop takes many times longer to compile at -O3.
step "sanitizer build in $build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DYB_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the steps below run: the suite (with the programs its tests
# start), the seed maker and the fuzz targets; not the benchmarks.
targets=(yb_tests fuzz_seeds)
for t in $fuzz_targets; do targets+=("fuzz_$t"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# The harness sends a program's standard error to a file while it runs, so
# sanitizer reports go to files of their own and are shown from there.
logs="$build/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1"
export UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
reports() {
  local found=0 f
  for f in "$logs"/*; do
    [ -f "$f" ] || continue
    if grep -qE 'ERROR: |runtime error' "$f"; then
      echo "---- $f"
      head -80 "$f"
      found=1
    fi
  done
  return $found
}

step "test suite under the sanitizers"
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 || status=1
reports || status=1
[ "$status" -eq 0 ] || { echo "fuzz/ci.sh: the sanitizer test run failed" >&2; exit 1; }

step "failure injection over every program the suite runs"
dump="$build/fuzz-work/dump"
rm -rf "$dump"
mkdir -p "$dump"
ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=0" YB_FUZZ_DUMP_IMAGES="$dump" \
  "$build/yb_tests" >/dev/null 2>&1 || true
echo "$(ls "$dump" | wc -l) images"
YB_ROBUST_IMAGES="$dump" "$build/yb_tests" --gtest_filter='RobustOutOfMemory.*' || status=1
reports || status=1
[ "$status" -eq 0 ] || { echo "fuzz/ci.sh: failure injection failed" >&2; exit 1; }

step "fuzz targets, $runs inputs each"
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
for target in $fuzz_targets; do
  FUZZ_BUILD="$build" FUZZ_NO_BUILD=1 JOBS=1 FUZZ_FLAGS="-seed=1 -runs=$runs" \
    "$here/run.sh" "$target" "$seconds" || status=1
done
[ "$status" -eq 0 ] || { echo "fuzz/ci.sh: a fuzz target found something (see fuzz/regressions)" >&2; exit 1; }
step "done"
