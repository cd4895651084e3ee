#!/usr/bin/env bash
# Installs the Debian packages the project needs, when missing.
#   setup.sh demo   what building the run-time and running the demo need
#   setup.sh test   that, and what the whole test suite uses (the default)
# Idempotent: does nothing when everything is there.
set -euo pipefail
set_name=${1:-test}
demo_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-multimedia-dev libjpeg62-turbo-dev libmimalloc-dev libcups2-dev
  fonts-liberation
)
test_packages=(
  libgtest-dev
  clang libclang-rt-14-dev
  xvfb xdotool xclip x11-apps
  poppler-utils cups-daemon cups-client
  lua5.4
  socat python3 strace
  valgrind
  man-db
)
case $set_name in
demo) packages=("${demo_packages[@]}") ;;
test) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
*) echo "usage: setup.sh [demo|test]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
