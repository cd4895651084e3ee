#!/usr/bin/env bash
# The drawing benchmark: bench/draw.ybs through the bifs on the headless
# default window (1 000 000 lines, 100 000 filled rectangles, 10 000 BOX
# SHOW of a 64 x 64 picture, 10 full-screen flood fills), each beside
# bench/draw_qpainter.cpp doing the same with QPainter on one image.
#
# usage: bench/draw.sh [-n RUNS] [--build-dir DIR] [--no-build]
#   -n RUNS   runs of each (default 3); seconds = the median
# Each work is done REPS times over in one process (lines once, rectangles
# 10, BOX SHOW 50, fills 10 times) so that it takes long beside the
# start-up that is taken off; the table gives seconds for one work.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
runs=3
build_dir="$root/build-bench"
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) echo "draw.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ "$do_build" = 1 ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null || exit 2
  cmake --build "$build_dir" --target yb ybasm draw_qpainter > "$build_dir/draw-bench-build.log" 2>&1 || {
    tail -n 30 "$build_dir/draw-bench-build.log" >&2; exit 2; }
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$here/draw.ybs" "$here/common.ybs" > "$work/draw.ybs"
"$build_dir/ybasm" --bind --runtime "$build_dir/yb" "$work/draw.ybs" -o "$work/draw" || exit 2
unset DISPLAY WAYLAND_DISPLAY YB_SCREENSHOT
export QT_QPA_PLATFORM=offscreen YB_BATCH=0
cd "$work" || exit 2

now() { date +%s.%N; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# time_runs CMD...: the median wall time of RUNS runs; the output of the
# last run stays in out.txt
time_runs() {
  for _ in $(seq "$runs"); do
    t0=$(now)
    "$@" > out.txt || { echo "draw.sh: $* failed" >&2; exit 1; }
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
  done | median
}

status=0
names=("" "1000000 lines" "100000 rectangles" "10000 BOX SHOW 64x64" "10 full-screen fills")
reps=(0 1 10 50 10)
# Start-up of each process (an empty run), taken off both sides.
base_yb=$(time_runs "$work/draw" 0)
base_qp=$(time_runs "$build_dir/draw_qpainter" 0)
printf "%-22s %10s %10s %8s\n" "work" "yb s" "QPainter s" "ratio"
for k in 1 2 3 4; do
  rm -f checksum.txt
  n=${reps[$k]}
  arg=$k
  [ "$n" -gt 1 ] && arg=$((10 * n + k))
  yb=$(time_runs "$work/draw" "$arg")
  ours=$(cat checksum.txt 2>/dev/null)
  qp=$(time_runs "$build_dir/draw_qpainter" "$k" "$n")
  theirs=$(cat out.txt)
  [ "$ours" = "$theirs" ] || { echo "draw.sh: work $k: yb drew '$ours', QPainter '$theirs'" >&2; status=1; }
  awk -v n="${names[$k]}" -v a="$yb" -v b="$qp" -v ba="$base_yb" -v bb="$base_qp" -v r="$n" 'BEGIN {
    x = (a - ba) / r; y = (b - bb) / r; if (x < 0.00005) x = 0.00005; if (y < 0.00005) y = 0.00005
    printf "%-22s %10.4f %10.4f %8.2f\n", n, x, y, x / y }'
done
exit $status
