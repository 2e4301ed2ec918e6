#!/usr/bin/env bash
# Configures and builds KTE into the directory given (default build/); extra arguments go to cmake.
# Only the compiler's warnings and errors are shown, but the script fails whenever configuring or
# building fails, so that nothing after it runs on the binaries of an earlier build.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# A clean build leaves the filter nothing to show; its "no match" is not a failure. The build's own
# status still decides, through pipefail.
# KTE_BUILD_TARGET=kte builds the program alone (scripts/run.sh), without tests and benchmarks.
cmake --build "$dir" -j"$(nproc)" ${KTE_BUILD_TARGET:+--target "$KTE_BUILD_TARGET"} 2>&1 |
  { grep -E 'warning|error|Error' || true; }
test -x "$dir/kte"
