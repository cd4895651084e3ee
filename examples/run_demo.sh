#!/usr/bin/env bash
# Binds the bundled example program to the run-time and runs it.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
echo "demo: the interpreter is not built yet"
