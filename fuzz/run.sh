#!/usr/bin/env bash
# Runs one fuzz target for a while and keeps what it finds.
#
# usage: fuzz/run.sh TARGET SECONDS
#   TARGET   image | ybdis | ybasm | bifs
#   SECONDS  total fuzzing time
# environment:
#   JOBS        parallel fuzzing processes (default 1); with more than one
#               the processes share the corpus (libFuzzer's fork mode) and
#               go on after a finding
#   FUZZ_BUILD  build directory of the fuzz build (default build-fuzz; it
#               is configured with clang and YB_FUZZ=ON when missing)
#   FUZZ_WORK   corpora and findings (default FUZZ_BUILD/fuzz-work)
#   FUZZ_NO_BUILD=1  use the build directory as it is (parallel runs)
#
# The corpus of each target lives in FUZZ_WORK/corpus/TARGET and grows from
# run to run; it starts from seeds made out of the test programs (every
# image yb_tests links, the .ybs files, docs/assembly.md). Each finding
# (crash, sanitizer report, broken property, hang, memory blow-up, leak) is
# copied to fuzz/regressions/TARGET/NAME with NAME.txt beside it: its first
# line says what broke, the rest is the report. Commit both once the fault
# is fixed; the test RobustRegressions replays every kept input.
#
# Exit status: 0 when the run found nothing, 1 when it kept findings,
# 2 on a usage or build error.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
target="${1:-}"
seconds="${2:-}"
case "$target" in image|ybdis|ybasm|bifs) ;; *)
  echo "usage: fuzz/run.sh image|ybdis|ybasm|bifs SECONDS" >&2; exit 2 ;;
esac
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz/run.sh: SECONDS must be a number" >&2; exit 2; }
jobs="${JOBS:-1}"
build="${FUZZ_BUILD:-$root/build-fuzz}"
work="${FUZZ_WORK:-$build/fuzz-work}"
bin="$build/fuzz/fuzz_$target"

if [ "${FUZZ_NO_BUILD:-0}" != 1 ]; then
  if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DYB_FUZZ=ON >/dev/null
  fi
  cmake --build "$build" -j "$(nproc)" >/dev/null || { echo "fuzz/run.sh: build failed" >&2; exit 2; }
fi

# Seeds, once per build directory (remove FUZZ_WORK/seeds and FUZZ_WORK/dump
# to make them again).
export QT_QPA_PLATFORM=offscreen
if [ ! -d "$work/seeds/$target" ]; then
  rm -rf "$work/seeds"
  if [ -z "$(ls -A "$work/dump" 2>/dev/null)" ]; then
    mkdir -p "$work/dump"
    # Failing tests do not matter here: only the images they link.
    YB_FUZZ_DUMP_IMAGES="$work/dump" ASAN_OPTIONS=detect_leaks=0 \
      "$build/yb_tests" >/dev/null 2>&1 || true
  fi
  "$build/fuzz/fuzz_seeds" "$root" "$work/seeds" "$work/dump"
fi

# A copy of the binary: a rebuild during a long run (fork mode starts new
# processes from it) must not change what is being fuzzed.
mkdir -p "$work/bin"
cp "$build/fuzz/fuzz_$target" "$work/bin/fuzz_$target.$$"
bin="$work/bin/fuzz_$target.$$"
trap 'rm -f "$bin"' EXIT

corpus="$work/corpus/$target"
artifacts="$work/artifacts/$target"
mkdir -p "$corpus" "$artifacts"
rm -f "$artifacts"/*

# Hosts leaks of the window system's libraries are theirs, not ours.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# The VM reserves 4 GiB of address space without touching it, so the
# limits are on resident memory and host allocations, not on the address
# space. -close_fd_mask=2: the harness sends a program's standard error to
# a file; reports go to a copy of the real one.
flags=(-max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10
       -max_len=65536 -close_fd_mask=2 -print_final_stats=1
       -artifact_prefix="$artifacts/")
if [ "$jobs" -gt 1 ]; then
  flags+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi
log="$work/$target.log"
echo "fuzz/run.sh: $target for ${seconds}s with $jobs job(s); log $log"
set +e
(cd "$work" && "$bin" "${flags[@]}" "$corpus" "$work/seeds/$target") >"$log" 2>&1
status=$?
set -e
grep -E '^(#[0-9]+ +DONE|stat::|INFO: fuzzed for)' "$log" | tail -4 || true

# Keep every finding with a note on what broke, from a fresh replay.
kept=0
for f in "$artifacts"/*; do
  [ -f "$f" ] || continue
  name="$(basename "$f")"
  dest="$root/fuzz/regressions/$target"
  mkdir -p "$dest"
  cp "$f" "$dest/$name"
  replay="$( (cd "$work" && timeout 60 "$bin" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10 \
                -close_fd_mask=2 "$f") 2>&1 || true)"
  what="$(printf '%s\n' "$replay" | grep -m1 -E '^(fuzz_[a-z]+: |SUMMARY: |==[0-9]+== ?ERROR: )' || true)"
  [ -n "$what" ] || what="${name%%-*} (the replay did not reproduce it; see the log of the run)"
  { echo "$what"
    echo "found by: fuzz/run.sh $target $seconds, $(date -u +%Y-%m-%dT%H:%MZ)"
    echo
    printf '%s\n' "$replay" | grep -vE '^(INFO:|MERGE|#[0-9])' | head -60
  } >"$dest/$name.txt"
  echo "fuzz/run.sh: kept fuzz/regressions/$target/$name: $what"
  kept=$((kept + 1))
done

if [ "$kept" -gt 0 ]; then exit 1; fi
if [ "$status" -ne 0 ]; then
  echo "fuzz/run.sh: the fuzzer ended with status $status and no finding; see $log" >&2
  exit 1
fi
echo "fuzz/run.sh: $target: nothing found"
