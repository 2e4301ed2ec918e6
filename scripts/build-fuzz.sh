#!/usr/bin/env bash
# Configures and builds the fuzz targets into the directory given (default build-fuzz/) with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer; extra arguments go to cmake. Fails when
# configuring or building fails.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz}
shift || true
export CC=${CC:-clang} CXX=${CXX:-clang++}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTE_FUZZ=ON -DKTE_BENCH=OFF -DKTE_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzzers 2>&1 | { grep -E 'warning|error|Error' || true; }
for target in rtcm3 rtcm2 rtigs entry skeleton chunked answer table status settings convert; do
  test -x "$dir/fuzz/fuzz_$target"
done
