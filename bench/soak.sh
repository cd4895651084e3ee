#!/usr/bin/env bash
# The soak run (bench/soak.cpp): a GUI program on the headless screen for
# SECONDS (default 600) with input injected as fast as it reads it, windows
# made and freed, timers, drawing and string churn; once a minute a row of
# resident memory, open descriptors and live toolkit handles (a Markdown
# table, as docs/robustness.md shows it). Not part of the test suite.
#
# usage: bench/soak.sh [SECONDS] [--build-dir DIR] [--no-build]
# Exit status 0 when the program ended by its END and no column grew past
# the first minute's row by more than 5 % (the descriptors and handles: at
# all).
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
seconds=600
build_dir="$root/build-bench"
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) seconds="$1"; shift ;;
  esac
done
if [ "$do_build" = 1 ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null || exit 2
  cmake --build "$build_dir" --target soak > "$build_dir/soak-build.log" 2>&1 || {
    tail -n 30 "$build_dir/soak-build.log" >&2; exit 2; }
fi
unset DISPLAY WAYLAND_DISPLAY YB_SCREENSHOT
export QT_QPA_PLATFORM=offscreen
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build_dir/soak" "$seconds" 60 | tee "$out"
status=${PIPESTATUS[0]}
# Rows: | minute | rss | fds | drawables | fonts | palettes | timers | widgets | sent | read |
awk -F'|' '$2 ~ /^ *[0-9]+ *$/ {
    n++
    for (i = 3; i <= 9; i++) v[i] = $i + 0
    if (n == 1) { for (i = 3; i <= 9; i++) first[i] = v[i]; next }
    if (v[3] > first[3] * 1.05) { printf "soak: resident memory grew from %d to %d KiB\n", first[3], v[3]; bad = 1 }
    for (i = 4; i <= 9; i++) if (v[i] > first[i]) { printf "soak: column %d grew from %d to %d\n", i - 1, first[i], v[i]; bad = 1 }
  } END { exit bad }' "$out" || status=1
exit "$status"
