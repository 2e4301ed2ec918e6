#!/usr/bin/env bash
# Writes the fuzz targets' seeds that come from recordings or encoders into fuzz/corpus: the
# first epochs of each RTCM 3 recording in tests/data (legacy messages, MSM4/5/7 of GPS and
# GLONASS, ephemerides), MSM4/5/7 of every system, the legacy and station messages from the
# tests' encoders, and the first complete type 18/19 epochs of the RTCM 2 recording. The
# hand-written seeds of the other targets are files of their own in fuzz/corpus. Run once;
# the results are committed. Needs the fuzz build (scripts/build-fuzz.sh) in the directory given
# (default build-fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz}
cmake --build "$dir" --target fuzz_seeds >/dev/null
ASAN_OPTIONS=detect_leaks=0 "$dir/fuzz/fuzz_seeds" fuzz/corpus tests/data
# A few epochs of each recording: seeds stay small, mutations start from real frames. The first
# byte 0 makes the stream targets take the rest as one read (fuzz/kteFuzzInput.h).
head_of() { { printf '\0'; head -c "$2" "$1"; } >"$3"; }
for name in javad-msm4 javad-msm5 javad-msm7; do
  head_of "tests/data/$name.rtcm3" 2048 "fuzz/corpus/rtcm3/$name-head"
done
head_of ../shared/fixtures/javad-eph.rtcm3 3072 fuzz/corpus/rtcm3/javad-eph-head
head_of ../shared/fixtures/ubx-eph.rtcm3 3072 fuzz/corpus/rtcm3/ubx-eph-head
ls -l fuzz/corpus/rtcm3 fuzz/corpus/rtcm2
