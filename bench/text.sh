#!/usr/bin/env bash
# Text output: rows of 80 characters through bifs 43 and 46 (text_rows.ybs),
# in batch mode (each row a line on standard output) and on the offscreen
# window with batch mode off (each row drawn and scrolled in the window's
# pixels), beside python3 -c printing the same rows. The batch run's
# output must equal Python's byte for byte before its time counts.
#
# usage: bench/text.sh [-n ROWS] [-w WINDOW_ROWS] [--build-dir DIR] [--no-build]
#   -n ROWS         rows for batch mode and Python (default 200000)
#   -w WINDOW_ROWS  rows for the window run (default: ROWS)
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
rows=200000
window_rows=""
build_dir="$root/build-bench"
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    -n) rows="$2"; shift 2 ;;
    -w) window_rows="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "text.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$window_rows" ] || window_rows=$rows
if [ "$do_build" = 1 ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null || exit 2
  cmake --build "$build_dir" --target yb ybasm > "$build_dir/text-bench-build.log" 2>&1 || {
    tail -n 30 "$build_dir/text-bench-build.log" >&2; exit 2; }
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build_dir/ybasm" --bind --runtime "$build_dir/yb" "$here/text_rows.ybs" -o "$work/text_rows" || exit 2
unset DISPLAY WAYLAND_DISPLAY YB_SCREENSHOT
export QT_QPA_PLATFORM=offscreen
python=${PYTHON:-python3}

now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { t = b - a; printf "%8.3f s  %10.0f rows/s", t, n / t }'; }

t0=$(now)
"$python" -c "
t = 'x' * 72
for i in range($rows): print(str(10000000 + i) + t)" > "$work/python.txt"
t1=$(now)
echo "python3 -c print      $rows rows: $(rate "$rows" "$t0" "$t1")"

t0=$(now)
YB_BATCH=1 "$work/text_rows" "$rows" > "$work/batch.txt"
status=$?
t1=$(now)
[ "$status" = 0 ] || { echo "text.sh: batch run ended with $status" >&2; exit 1; }
cmp -s "$work/batch.txt" "$work/python.txt" || { echo "text.sh: batch output differs from Python's" >&2; exit 1; }
echo "yb batch mode         $rows rows: $(rate "$rows" "$t0" "$t1")"

t0=$(now)
YB_BATCH=0 "$work/text_rows" "$window_rows" > "$work/window.txt"
status=$?
t1=$(now)
[ "$status" = 0 ] || { echo "text.sh: window run ended with $status" >&2; exit 1; }
[ -s "$work/window.txt" ] && { echo "text.sh: the window run wrote to standard output" >&2; exit 1; }
echo "yb offscreen window   $window_rows rows: $(rate "$window_rows" "$t0" "$t1")"
