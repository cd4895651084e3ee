#!/usr/bin/env bash
# The benchmark suite: nine workloads as B-code programs, timed side by side
# with the Lua 5.4 and CPython 3 programs of ../shared/bench/reference and
# the same workloads in C (bench/c/NAME.c, compiled -O2: the floor).
#
# usage: bench/run.sh [-n RUNS] [--smoke] [--build-dir DIR] [--no-build] [--no-ir] [WORKLOAD ...]
#   -n RUNS          runs of each program, alternating ours, Lua, Python, C
#                    (default 3); seconds = median wall time; each ratio is
#                    taken run by run (ours over the peer's run next to it):
#                    the median, and min-max as the spread
#   --smoke          small sizes, our programs only, checksums only (CI)
#   --build-dir DIR  where yb and ybasm are (default build-bench, Release)
#   --no-build       use the build directory as it is
#   --no-ir          no callgrind column (it is on when valgrind is there)
#   WORKLOAD         int_loop float_loop ... calls (default: all ten)
# environment: LUA (default lua5.4, installed with apt-get when missing),
#   PYTHON (default /usr/bin/python3 when it exists), CC (default cc),
#   REFERENCE (the folder of the reference programs and expected.txt).
#
# The Ir column: callgrind's instruction count inside the interpreter loop
# (everything it calls included) divided by the B-code instructions run, for
# our program at its small sizes: repeatable to a few tenths where the times
# are not.
#
# The tenth workload, calls (routine calls with number and string
# parameters), is ours: its Lua and Python programs and its expected line
# are in bench/ref.
#
# Each B-code program is bench/NAME.ybs followed by bench/common.ybs, bound
# to the runtime with ybasm. Run without arguments it does the full work;
# with any argument ("small") the small sizes. It writes its checksum line
# into checksum.txt in its working directory; the line must equal the
# reference's (expected.txt, or expected_small.txt beside this script).
# With YB_REPORT_INSTRUCTIONS=1 the runtime writes "yb: instructions N" to
# standard error at exit; instructions per second come from that count.
# Programs run headless (no DISPLAY): the runtime then uses Qt's offscreen
# platform.
#
# Exit status: 0 when every run printed its expected line.
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
all_workloads="int_loop float_loop fib_calls sieve string_build string_search math_funcs hash_table rnd calls"

runs=3
smoke=0
build_dir="$root/build-bench"
do_build=1
want_ir=1
workloads=()
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs="$2"; shift 2 ;;
    -n*) runs="${1#-n}"; shift ;;
    --smoke) smoke=1; shift ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --no-ir) want_ir=0; shift ;;
    -h|--help) sed -n '2,39p' "$0"; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) workloads+=("$1"); shift ;;
  esac
done
[ ${#workloads[@]} -eq 0 ] && read -r -a workloads <<< "$all_workloads"
case "$runs" in ''|*[!0-9]*|0) echo "run.sh: -n wants a positive count" >&2; exit 2 ;; esac

reference="${REFERENCE:-$root/../shared/bench/reference}"
LUA="${LUA:-lua5.4}"
if [ -z "${PYTHON:-}" ]; then
  if [ -x /usr/bin/python3 ]; then PYTHON=/usr/bin/python3; else PYTHON=python3; fi
fi

# --- the runtime and the assembler -------------------------------------------
if [ "$do_build" = 1 ]; then
  echo "building the runtime (Release) in $build_dir" >&2
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null || exit 2
  cmake --build "$build_dir" --target yb ybasm > "$build_dir/bench-build.log" 2>&1 || {
    tail -n 30 "$build_dir/bench-build.log" >&2; exit 2; }
fi
for tool in yb ybasm; do
  [ -x "$build_dir/$tool" ] || { echo "run.sh: no $build_dir/$tool" >&2; exit 2; }
done

if [ "$smoke" = 0 ]; then
  if ! command -v "$LUA" > /dev/null; then
    echo "installing lua5.4" >&2
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get install -y -qq lua5.4 > /dev/null 2>&1 ||
      { $sudo apt-get update -qq && $sudo apt-get install -y -qq lua5.4 > /dev/null; } ||
      { echo "run.sh: cannot install lua5.4" >&2; exit 2; }
  fi
  command -v "$PYTHON" > /dev/null || { echo "run.sh: no $PYTHON" >&2; exit 2; }
  CC="${CC:-cc}"
  command -v "$CC" > /dev/null || { echo "run.sh: no C compiler $CC" >&2; exit 2; }
  command -v valgrind > /dev/null || want_ir=0
fi
have_time=0
[ -x /usr/bin/time ] && have_time=1

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

expected_line() {  # workload, file
  grep -E "^$1( |\$)" "$2" | head -n 1
}

# Binds bench/NAME.ybs + common.ybs into $tmp/NAME/NAME.
bind_program() {
  local w="$1"
  mkdir -p "$tmp/$w"
  cat "$here/$w.ybs" "$here/common.ybs" > "$tmp/$w/$w.ybs"
  "$build_dir/ybasm" --bind --runtime "$build_dir/yb" "$tmp/$w/$w.ybs" -o "$tmp/$w/$w" \
    > "$tmp/$w/asm.log" 2>&1
}

# Compiles bench/c/NAME.c into $tmp/NAME/NAME.c.bin.
build_c() {
  "$CC" -O2 -o "$tmp/$1/$1.c.bin" "$here/c/$1.c" -lm > "$tmp/$1/cc.log" 2>&1
}

# callgrind's instructions in the loop per B-code instruction, for our
# program at its small sizes ("-" when either count is missing). The small
# runs are short, so the count includes the decoding of each instruction
# the first time it runs and the common routines (checksum, formatting).
ir_per_instruction() {
  local w="$1" dir="$tmp/$1/ir"
  rm -rf "$dir"; mkdir -p "$dir"
  # Bound unstripped, so that callgrind finds the loop by its name.
  "$build_dir/ybasm" --bind --no-strip --runtime "$build_dir/yb" "$tmp/$w/$w.ybs" -o "$dir/$w" \
    > "$dir/asm.log" 2>&1 || { echo -; return; }
  (cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY YB_REPORT_INSTRUCTIONS=1 \
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*run_loop*' \
    --callgrind-out-file="$dir/cg.out" "$dir/$w" small > /dev/null 2> "$dir/err" < /dev/null)
  local ir n
  ir="$(sed -n 's/^\(summary\|totals\): *\([0-9][0-9]*\).*/\2/p' "$dir/cg.out" 2>/dev/null | head -n 1)"
  n="$(sed -n 's/^yb: instructions \([0-9][0-9]*\)$/\1/p' "$dir/err" | tail -n 1)"
  if [ -n "$ir" ] && [ -n "$n" ] && [ "$n" -gt 0 ]; then
    awk -v a="$ir" -v b="$n" 'BEGIN {printf "%.1f", a / b}'
  else
    echo -
  fi
}

# One timed run. Sets run_ms, run_kb, run_line, run_rc, run_err; our
# program also sets run_instr (or "" when the runtime reported none).
# The command's working directory is $tmp/NAME/run.
timed_run() {
  local dir="$1"; shift
  rm -rf "$dir"; mkdir -p "$dir"
  local t0 t1
  t0=$(date +%s%N)
  if [ "$have_time" = 1 ]; then
    (cd "$dir" && exec env -u DISPLAY -u WAYLAND_DISPLAY YB_REPORT_INSTRUCTIONS=1 \
      /usr/bin/time -f '%M' -o "$dir/../mem" "$@" > "$dir/../out" 2> "$dir/../err" < /dev/null)
  else
    (cd "$dir" && exec env -u DISPLAY -u WAYLAND_DISPLAY YB_REPORT_INSTRUCTIONS=1 \
      "$@" > "$dir/../out" 2> "$dir/../err" < /dev/null)
  fi
  run_rc=$?
  t1=$(date +%s%N)
  run_ms=$(( (t1 - t0) / 1000000 ))
  run_kb=-
  if [ "$have_time" = 1 ]; then
    run_kb="$(tail -n 1 "$dir/../mem" | tr -dc 0-9)"
    [ -n "$run_kb" ] || run_kb=-
  fi
  if [ -f "$dir/checksum.txt" ]; then
    run_line="$(head -n 1 "$dir/checksum.txt")"
  else
    run_line="$(head -n 1 "$dir/../out")"
  fi
  run_instr="$(sed -n 's/^yb: instructions \([0-9][0-9]*\)$/\1/p' "$dir/../err" | tail -n 1)"
  run_err="$(grep -v '^yb: instructions ' "$dir/../err" | grep -v '^Command exited' | head -n 3 | tr '\n' ' ')"
}

median() {  # numbers, one per line, on stdin
  sort -n | awk '{a[NR] = $1} END {if (NR == 0) print "-"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'
}
maximum() {
  awk 'BEGIN {m = "-"} $1 != "-" && (m == "-" || $1 + 0 > m + 0) {m = $1} END {print m}'
}
secs() { awk -v ms="$1" 'BEGIN {if (ms == "-") print "-"; else printf "%.3f", ms / 1000}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b}'; }
# The run-by-run ratios of two files of times (line k against line k):
# "median (min-max)".
ratio_spread() {
  paste "$1" "$2" | awk '$1 != "-" && $2 != "-" && $2 > 0 {printf "%.4f\n", $1 / $2}' | sort -n |
    awk '{a[NR] = $1} END {
      if (NR == 0) { print "-"; exit }
      m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
      if (NR == 1) printf "%.2f\n", m; else printf "%.2f (%.2f-%.2f)\n", m, a[1], a[NR] }'
}

status_all=0

# --- smoke: small sizes, checksums only ----------------------------------------
if [ "$smoke" = 1 ]; then
  for w in "${workloads[@]}"; do
    want="$(expected_line "$w" "$here/expected_small.txt")"
    if [ -z "$want" ]; then
      printf '%-14s FAILED   no line in expected_small.txt\n' "$w"; status_all=1; continue
    fi
    if ! bind_program "$w"; then
      printf '%-14s FAILED   does not assemble: %s\n' "$w" "$(head -n 3 "$tmp/$w/asm.log" | tr '\n' ' ')"
      status_all=1; continue
    fi
    timed_run "$tmp/$w/run" "$tmp/$w/$w" small
    if [ "$run_rc" != 0 ]; then
      printf '%-14s FAILED   exit %s %s %s\n' "$w" "$run_rc" "$run_line" "$run_err"; status_all=1
    elif [ "$run_line" != "$want" ]; then
      printf '%-14s MISMATCH %s\n%-14s expected %s\n' "$w" "$run_line" "" "$want"; status_all=1
    else
      printf '%-14s ok       %s\n' "$w" "$run_line"
    fi
  done
  exit "$status_all"
fi

# --- full runs: ours, Lua, Python and C alternately ---------------------------
langs="yb lua py c"
rows=()
for w in "${workloads[@]}"; do
  wref="$reference"
  [ -f "$here/ref/$w.lua" ] && wref="$here/ref"
  want="$(expected_line "$w" "$wref/expected.txt")"
  if ! bind_program "$w"; then
    echo "$w: does not assemble: $(head -n 3 "$tmp/$w/asm.log" | tr '\n' ' ')" >&2
    rows+=("$w|-|-|-|-|-|-|-|-|-|-|-|-|-|FAILED")
    status_all=1; continue
  fi
  if ! build_c "$w"; then
    echo "$w: the C program does not compile: $(head -n 3 "$tmp/$w/cc.log" | tr '\n' ' ')" >&2
    rows+=("$w|-|-|-|-|-|-|-|-|-|-|-|-|-|FAILED")
    status_all=1; continue
  fi
  for l in $langs; do : > "$tmp/$w/ms.$l"; : > "$tmp/$w/kb.$l"; done
  : > "$tmp/$w/ips"
  status=ok
  for ((k = 1; k <= runs; k++)); do
    for l in $langs; do
      case "$l" in
        yb) cmd=("$tmp/$w/$w") ;;
        lua) cmd=("$LUA" "$wref/$w.lua") ;;
        py) cmd=("$PYTHON" "$wref/$w.py") ;;
        c) cmd=("$tmp/$w/$w.c.bin") ;;
      esac
      timed_run "$tmp/$w/run" "${cmd[@]}"
      echo "$run_ms" >> "$tmp/$w/ms.$l"
      echo "$run_kb" >> "$tmp/$w/kb.$l"
      if [ "$run_rc" != 0 ]; then
        echo "$w ($l): FAILED, exit $run_rc: $run_line $run_err" >&2; status=FAILED
      elif [ "$run_line" != "$want" ]; then
        echo "$w ($l): MISMATCH: '$run_line', expected '$want'" >&2
        [ "$status" = ok ] && status=MISMATCH
      fi
      if [ "$l" = yb ] && [ -n "$run_instr" ] && [ "$run_ms" -gt 0 ]; then
        awk -v n="$run_instr" -v ms="$run_ms" 'BEGIN {printf "%.0f\n", n / (ms / 1000)}' >> "$tmp/$w/ips"
      fi
    done
  done
  [ "$status" = ok ] || status_all=1
  yb_ms="$(median < "$tmp/$w/ms.yb")"
  lua_ms="$(median < "$tmp/$w/ms.lua")"
  py_ms="$(median < "$tmp/$w/ms.py")"
  c_ms="$(median < "$tmp/$w/ms.c")"
  ips="$(median < "$tmp/$w/ips")"
  [ "$ips" = - ] || ips="$(awk -v v="$ips" 'BEGIN {printf "%.0f", v / 1e6}')"
  ir=-
  [ "$want_ir" = 1 ] && ir="$(ir_per_instruction "$w")"
  rows+=("$w|$(secs "$yb_ms")|$(secs "$lua_ms")|$(secs "$py_ms")|$(secs "$c_ms")|$(ratio_spread "$tmp/$w/ms.yb" "$tmp/$w/ms.lua")|$(ratio_spread "$tmp/$w/ms.yb" "$tmp/$w/ms.py")|$(ratio_spread "$tmp/$w/ms.yb" "$tmp/$w/ms.c")|$ir|$ips|$(maximum < "$tmp/$w/kb.yb")|$(maximum < "$tmp/$w/kb.lua")|$(maximum < "$tmp/$w/kb.py")|$(maximum < "$tmp/$w/kb.c")|$status")
done

# --- start-up: a bound program that ends at once, against python3 -c pass ----
mkdir -p "$tmp/startup"
printf 'entry main\nroutine main\n        prologue unit\n        endprologue\n        end 0\n' > "$tmp/startup/startup.ybs"
if "$build_dir/ybasm" --bind --runtime "$build_dir/yb" "$tmp/startup/startup.ybs" -o "$tmp/startup/startup" \
    > "$tmp/startup/asm.log" 2>&1; then
  for l in yb lua py; do : > "$tmp/startup/ms.$l"; : > "$tmp/startup/kb.$l"; done
  startup_runs=$(( runs < 10 ? 10 : runs ))
  for ((k = 1; k <= startup_runs; k++)); do
    for l in yb lua py; do
      case "$l" in
        yb) cmd=("$tmp/startup/startup") ;;
        lua) cmd=("$LUA" -e "") ;;
        py) cmd=("$PYTHON" -c pass) ;;
      esac
      timed_run "$tmp/startup/run" "${cmd[@]}"
      echo "$run_ms" >> "$tmp/startup/ms.$l"
      echo "$run_kb" >> "$tmp/startup/kb.$l"
      [ "$run_rc" = 0 ] || { echo "startup ($l): exit $run_rc $run_err" >&2; status_all=1; }
    done
  done
  yb_ms="$(median < "$tmp/startup/ms.yb")"
  lua_ms="$(median < "$tmp/startup/ms.lua")"
  py_ms="$(median < "$tmp/startup/ms.py")"
  rows+=("start-up|$(secs "$yb_ms")|$(secs "$lua_ms")|$(secs "$py_ms")|-|$(ratio_spread "$tmp/startup/ms.yb" "$tmp/startup/ms.lua")|$(ratio_spread "$tmp/startup/ms.yb" "$tmp/startup/ms.py")|-|-|-|$(maximum < "$tmp/startup/kb.yb")|$(maximum < "$tmp/startup/kb.lua")|$(maximum < "$tmp/startup/kb.py")|-|ok")
fi

echo "| workload | yb s | Lua s | CPython s | C s | yb/Lua | yb/CPython | yb/C | Ir/instr | M instr/s | yb KB | Lua KB | CPython KB | C KB | checksum |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
for r in "${rows[@]}"; do
  echo "| ${r//|/ | } |"
done
echo
echo "median of $runs runs (start-up: of $(( runs < 10 ? 10 : runs ))), ratios run by run: median (min-max); C: $("$CC" --version | head -n 1), -O2; $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1); $("$LUA" -v 2>&1 | head -n 1 | awk '{print $1, $2}'); $("$PYTHON" --version 2>&1)"
exit "$status_all"
