#!/usr/bin/env bash
# Runs one fuzz target for a while and keeps what it finds.
#
# usage: fuzz/run.sh TARGET SECONDS
#   TARGET   image | ybdis | ybasm | bifs | pictures | objects | events | devices
#   SECONDS  total fuzzing time (wall clock)
# environment:
#   JOBS        fuzzing processes side by side (default 1); they share the
#               corpus, and each one that stops at a finding is started
#               again until the time is up
#   FUZZ_BUILD  build directory of the fuzz build (default build-fuzz; it
#               is configured with clang and YB_FUZZ=ON when missing)
#   FUZZ_WORK   corpora, logs and findings (default FUZZ_BUILD/fuzz-work)
#   FUZZ_NO_BUILD=1  use the build directory as it is (parallel runs)
#   FUZZ_FLAGS  further libFuzzer options (see below)
#
# The corpus of each target lives in FUZZ_WORK/corpus/TARGET and grows from
# run to run; it starts from seeds made out of the test programs (every
# image yb_tests links, the .ybs files, docs/assembly.md). Each finding
# (crash, sanitizer report, broken property, hang, memory blow-up, leak) is
# copied to fuzz/regressions/TARGET/NAME with NAME.txt beside it: its first
# line says what broke, then the report of the run that found it. Commit
# both once the fault is fixed; the test RobustRegressions replays every
# kept input. fuzz_seeds --show NAME disassembles an image and runs it.
#
# Exit status: 0 when the run found nothing, 1 when it kept findings,
# 2 on a usage or build error.

# Everything in one block: bash has read all of it before the first line
# runs, so editing this file during a long run does not disturb that run.
{
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
target="${1:-}"
seconds="${2:-}"
case "$target" in image|ybdis|ybasm|bifs|pictures|objects|events|devices) ;; *)
  echo "usage: fuzz/run.sh image|ybdis|ybasm|bifs|pictures|objects|events|devices SECONDS" >&2; exit 2 ;;
esac
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz/run.sh: SECONDS must be a number" >&2; exit 2; }
jobs="${JOBS:-1}"
build="${FUZZ_BUILD:-$root/build-fuzz}"
work="${FUZZ_WORK:-$build/fuzz-work}"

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

# A copy of the binary: a rebuild during a long run must not change what
# is being fuzzed.
mkdir -p "$work/bin"
bin="$work/bin/fuzz_$target.$$"
cp "$build/fuzz/fuzz_$target" "$bin"
trap 'rm -f "$bin"' EXIT

corpus="$work/corpus/$target"
artifacts="$work/artifacts/$target"
logs="$work/logs/$target"
mkdir -p "$corpus" "$artifacts" "$logs"
rm -f "$artifacts"/* "$logs"/*

# Host leaks of the window system's libraries are theirs, not ours.
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# The VM reserves 4 GiB of address space without touching it, so the
# limits are on resident memory and single host allocations, not on the
# address space. -close_fd_mask=2: the harness sends a program's standard
# error to a file; libFuzzer's and the sanitizers' reports go to a copy of
# the real one.
flags=(-rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10 -max_len=65536 -close_fd_mask=2
       -print_final_stats=1 -artifact_prefix="$artifacts/")
# FUZZ_FLAGS adds libFuzzer options, e.g. "-seed=1 -runs=2000" for a run
# that does the same work every time (CI).
read -r -a extra <<<"${FUZZ_FLAGS:-}"
flags+=("${extra[@]}")

# An input of the corpus or the seeds that fails at once would stop every
# new start while the corpus is read: once it is kept as a finding, it
# leaves the corpus (corpus files are named by their SHA-1, as artifacts are).
retire() {
  local sum f
  sum="$(sha1sum "$1" | cut -d' ' -f1)"
  rm -f "$corpus/$sum"
  for f in "$work/seeds/$target"/*; do
    [ "$(sha1sum "$f" | cut -d' ' -f1)" = "$sum" ] && rm -f "$f"
  done
  return 0
}

# One worker: fuzz until the time is up, starting again after each finding.
deadline=$((SECONDS + seconds))
worker() {
  local w="$1" n=0 left started quick=0 f
  while :; do
    left=$((deadline - SECONDS))
    [ "$left" -gt 0 ] || break
    n=$((n + 1))
    started=$SECONDS
    (cd "$work" && "$bin" "${flags[@]}" -max_total_time="$left" "$corpus" "$work/seeds/$target") \
      >"$logs/$w-$n.log" 2>&1 || true
    f="$(grep -a -o 'Test unit written to .*' "$logs/$w-$n.log" | sed 's/^Test unit written to //' | head -1)"
    [ -n "$f" ] && [ -f "$f" ] && retire "$f"
    # A run that ended without a finding did all it was asked (-runs).
    [ -n "$f" ] || break
    # Three quick ends in a row: something stops every start; give up.
    if [ $((SECONDS - started)) -lt 10 ]; then quick=$((quick + 1)); else quick=0; fi
    if [ "$quick" -ge 3 ]; then
      echo "fuzz/run.sh: worker $w stops: three runs in a row ended at once (see $logs/$w-$n.log)" >&2
      break
    fi
  done
}
echo "fuzz/run.sh: $target for ${seconds}s with $jobs process(es); logs in $logs"
for w in $(seq 1 "$jobs"); do worker "$w" & done
wait

runs=0 execs=0
for l in "$logs"/*.log; do
  [ -f "$l" ] || continue
  runs=$((runs + 1))
  e="$(grep -a -m1 '^stat::number_of_executed_units:' "$l" | awk '{print $2}')"
  execs=$((execs + ${e:-0}))
done
echo "fuzz/run.sh: $target: $runs fuzzer run(s), $execs inputs executed"

# Keep every finding with what broke and the report of the run that found it.
kept=0
for f in "$artifacts"/*; do
  [ -f "$f" ] || continue
  name="$(basename "$f")"
  log="$(grep -l -a -F "$f" "$logs"/*.log 2>/dev/null | head -1 || true)"
  report=""
  [ -n "$log" ] && report="$(grep -a -n -m1 -E '(==[0-9]+== ?ERROR:|^SUMMARY: |runtime error:)' "$log" | cut -d: -f1 || true)"
  if [ -n "$report" ]; then
    report="$(sed -n "${report},\$p" "$log" | grep -a -vE '^(INFO:|#[0-9]+ +(NEW|REDUCE|pulse|INITED))' | head -80)"
  fi
  what="$(printf '%s\n' "$report" | grep -a -m1 -E '(ERROR: |runtime error:)' | sed -E 's/^==[0-9]+== ?//' || true)"
  [ -n "$what" ] || what="${name%%-*} (see the report below)"
  dest="$root/fuzz/regressions/$target"
  mkdir -p "$dest"
  cp "$f" "$dest/$name"
  { echo "$what"
    echo "found by: fuzz/run.sh $target $seconds, $(date -u +%Y-%m-%dT%H:%MZ)"
    echo
    printf '%s\n' "$report"
  } >"$dest/$name.txt"
  echo "fuzz/run.sh: kept fuzz/regressions/$target/$name: $what"
  kept=$((kept + 1))
done

if [ "$kept" -gt 0 ]; then exit 1; fi
echo "fuzz/run.sh: $target: nothing found"
exit 0
}
