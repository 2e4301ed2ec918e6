#!/usr/bin/env bash
# The line coverage of the RTCM 3 decoder's files (src/decoders/rtcm3/) after a run of fuzz_rtcm3
# from the seeds given (default fuzz/corpus/rtcm3), for the given seconds (default 60): the
# target built with clang's source-based coverage in build-cov/, its new inputs in a scratch
# directory, then llvm-profdata and llvm-cov (package llvm). Prints llvm-cov's table.
#   bash scripts/fuzz-coverage.sh [SEEDS_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seeds=${1:-fuzz/corpus/rtcm3}
seconds=${2:-60}
dir=build-cov
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTE_FUZZ=ON -DKTE_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzz_rtcm3 2>&1 | { grep -E 'warning|error|Error' || true; }
work=$dir/coverage
rm -rf "$work" && mkdir -p "$work/corpus"
LLVM_PROFILE_FILE=$work/run.profraw ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=32 \
  "$dir/fuzz/fuzz_rtcm3" -seed=1 -max_total_time="$seconds" "$work/corpus" "$seeds" >"$work/run.log" 2>&1
llvm-profdata merge -sparse "$work/run.profraw" -o "$work/run.profdata"
llvm-cov report "$dir/fuzz/fuzz_rtcm3" -instr-profile="$work/run.profdata" src/decoders/rtcm3/
