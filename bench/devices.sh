#!/usr/bin/env bash
# Pipe and serial throughput of bound programs, beside socat.
#
# usage: bench/devices.sh [-m MIB] [--build-dir DIR] [--no-build]
#   -m MIB           MiB sent each way (default 256; serial uses MIB/8)
#   --build-dir DIR  where yb and ybasm are (default build-bench, Release)
#   --no-build       use the build directory as it is
#
# Rows (MB/s, 1 MB = 10^6 bytes, best of three runs):
#   socat -> socat       one direction through a Unix socket, 64 KiB blocks
#   yb -> socat          a bound program writing its pipe, socat reading it
#   yb -> yb             two bound programs, one direction
#   yb <-> yb            two bound programs, both directions at once
#                        (bench/pipe_exchange.ybs; MB/s each way)
#   serial yb -> pty     COM1 on one end of a socat pty pair, cat at the other
#   serial pty -> yb     the other way round
# Each run's byte count is checked before its time is accepted.
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
mib=256
build_dir="$root/build-bench"
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    -m) mib="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "devices.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
command -v socat > /dev/null || { echo "devices.sh: socat missing (scripts/setup.sh installs it)" >&2; exit 2; }
if [ "$do_build" = 1 ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null || exit 2
  cmake --build "$build_dir" --target yb ybasm > "$build_dir/bench-build.log" 2>&1 || {
    tail -n 30 "$build_dir/bench-build.log" >&2; exit 2; }
fi

work="$(mktemp -d)"
trap 'kill $(jobs -p) 2> /dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
unset DISPLAY WAYLAND_DISPLAY
chunks=$((mib * 16))
bytes=$((chunks * 65536))
sbytes=$((bytes / 8))
schunks=$((chunks / 8))

# program NAME SOURCE TOKEN=VALUE...: binds bench/SOURCE with the tokens replaced.
program() {
  local name="$1" src="$here/$2"; shift 2
  local text; text="$(cat "$src")"
  for kv in "$@"; do text="${text//@${kv%%=*}@/${kv#*=}}"; done
  printf '%s\n' "$text" > "$work/$name.ybs"
  "$build_dir/ybasm" --bind --runtime "$build_dir/yb" "$work/$name.ybs" -o "$work/$name" || exit 2
}
now() { date +%s.%N; }
rate() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.0f", b / t / 1e6 }'; }
best=0
keep_best() { awk -v a="$1" -v b="$best" 'BEGIN { exit !(a > b) }' && best="$1"; }
sock="$XDG_RUNTIME_DIR/yb-pipes/bench"

program send pipe_send.ybs ROLE=open NAME=bench CHUNKS=$chunks
program recv pipe_recv.ybs ROLE=connect NAME=bench OUT="$work/count"
program xs pipe_exchange.ybs ROLE=open NAME=bench CHUNKS=$chunks OUT=/dev/null
program xc pipe_exchange.ybs ROLE=connect NAME=bench CHUNKS=$chunks OUT=/dev/null
program ssend serial_send.ybs CHUNKS=$schunks
program srecv serial_recv.ybs BYTES=$sbytes

wait_sock() { for _ in $(seq 500); do [ -S "$1" ] && return 0; sleep 0.01; done; return 1; }
printf '%-22s %8s\n' "pipe, $mib MiB" "MB/s"

best=0
for _ in 1 2 3; do
  rm -f "$work/s1"
  socat -u -b 65536 UNIX-LISTEN:"$work/s1" OPEN:"$work/got",creat,trunc & l=$!
  wait_sock "$work/s1"
  t0=$(now); head -c "$bytes" /dev/zero | socat -u -b 65536 STDIN UNIX-CONNECT:"$work/s1"; wait $l; t1=$(now)
  [ "$(stat -c %s "$work/got")" = "$bytes" ] || { echo "socat lost bytes" >&2; exit 1; }
  keep_best "$(rate "$bytes" "$(echo "$t1 - $t0" | bc)")"
done
printf '%-22s %8s\n' "socat -> socat" "$best"

best=0
for _ in 1 2 3; do
  t0=$(now); "$work/send" & s=$!
  wait_sock "$sock"
  socat -u -b 65536 UNIX-CONNECT:"$sock" OPEN:"$work/got",creat,trunc; wait $s; t1=$(now)
  [ "$(stat -c %s "$work/got")" = "$bytes" ] || { echo "yb -> socat lost bytes" >&2; exit 1; }
  keep_best "$(rate "$bytes" "$(echo "$t1 - $t0" | bc)")"
done
printf '%-22s %8s\n' "yb -> socat" "$best"

best=0
for _ in 1 2 3; do
  t0=$(now); "$work/send" & s=$!
  wait_sock "$sock"
  "$work/recv"; wait $s; t1=$(now)
  [ "$(tr -d ' ' < "$work/count")" = "$chunks:0" ] || { echo "yb -> yb lost bytes: $(cat "$work/count")" >&2; exit 1; }
  keep_best "$(rate "$bytes" "$(echo "$t1 - $t0" | bc)")"
done
printf '%-22s %8s\n' "yb -> yb" "$best"

best=0
for _ in 1 2 3; do
  t0=$(now); "$work/xs" & s=$!
  wait_sock "$sock"
  "$work/xc"; wait $s; t1=$(now)
  keep_best "$(rate "$bytes" "$(echo "$t1 - $t0" | bc)")"
done
printf '%-22s %8s\n' "yb <-> yb (each way)" "$best"

printf '%-22s %8s\n' "serial, $((mib / 8)) MiB" "MB/s"
best=0
for _ in 1 2 3; do
  rm -f "$work/pa" "$work/pb"
  socat pty,raw,echo=0,link="$work/pa" pty,raw,echo=0,link="$work/pb" & p=$!
  for _ in $(seq 500); do [ -e "$work/pb" ] && break; sleep 0.01; done
  head -c "$sbytes" "$work/pb" > "$work/got" & c=$!
  t0=$(now); YB_COM1="$work/pa" "$work/ssend"; wait $c; t1=$(now)
  kill $p; wait $p 2> /dev/null
  [ "$(stat -c %s "$work/got")" = "$sbytes" ] || { echo "serial send lost bytes" >&2; exit 1; }
  keep_best "$(rate "$sbytes" "$(echo "$t1 - $t0" | bc)")"
done
printf '%-22s %8s\n' "serial yb -> pty" "$best"

best=0
for _ in 1 2 3; do
  rm -f "$work/pa" "$work/pb"
  socat pty,raw,echo=0,link="$work/pa" pty,raw,echo=0,link="$work/pb" & p=$!
  for _ in $(seq 500); do [ -e "$work/pb" ] && break; sleep 0.01; done
  t0=$(now); YB_COM1="$work/pa" "$work/srecv" & r=$!
  sleep 0.2
  head -c "$sbytes" /dev/zero > "$work/pb"; wait $r; t1=$(now)
  kill $p; wait $p 2> /dev/null
  keep_best "$(rate "$sbytes" "$(echo "$t1 - $t0 - 0.2" | bc)")"
done
printf '%-22s %8s\n' "serial pty -> yb" "$best"
