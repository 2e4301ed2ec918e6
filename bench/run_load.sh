#!/bin/bash
# Builds and runs the load benchmark: one windowless KTE with 300 paced RTCM 3 streams from a
# loopback caster, against str2str retrieving ten of the same streams, without and with RINEX
# files. Traffic only on 127.0.0.1; each run stops by itself after its steady window.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
STREAMS=${STREAMS:-300}
PEERS=${PEERS:-10}
STEADY=${STEADY:-90}
WAIT=${WAIT:-1}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j4 --target kte kte_load >/dev/null
for rinex in off on; do
  "$BUILD/bench/kte_load" --streams "$STREAMS" --peers "$PEERS" --warmup 10 --steady "$STEADY" \
    --wait "$WAIT" --rinex "$rinex"
  echo
done
