#!/bin/bash
# The NATS publisher's and the collector's cost, one run after the other on the same machine:
# 1,000 streams (STREAMS) at 1 Hz without the publisher, with it, and with it and a kte --collect
# reading the servers back (the collector's release delay on its own binary feed beside the
# publishing instance's). The servers are a three-node nats-server cluster with JetStream on
# loopback, made afresh (empty stores) for each publishing run so that the collector starts on
# an empty stream; each node is stopped by its process id when its run ends.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
STREAMS=${STREAMS:-1000}
WARMUP=${WARMUP:-10}
STEADY=${STEADY:-30}
OUT=${OUT:-$BUILD/load-nats}
NATS_SERVER=${NATS_SERVER:-$(command -v nats-server || echo /usr/sbin/nats-server)}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTE_BENCH=ON >/dev/null
cmake --build "$BUILD" -j4 --target kte kte_load >/dev/null
mkdir -p "$OUT"

pids=()
stop_cluster() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap stop_cluster EXIT

# A cluster on ports BASE..BASE+2 (clients) and BASE+10..BASE+12 (routes); its URLs on stdout.
start_cluster() {
  local base=$1 dir=$2
  rm -rf "$dir" && mkdir -p "$dir"
  local routes="nats-route://127.0.0.1:$((base + 10)), nats-route://127.0.0.1:$((base + 11)), nats-route://127.0.0.1:$((base + 12))"
  for i in 0 1 2; do
    cat >"$dir/node$i.conf" <<CONF
server_name: n$i
listen: 127.0.0.1:$((base + i))
jetstream { store_dir: "$dir/store$i" }
cluster { name: kte, listen: 127.0.0.1:$((base + 10 + i)), routes: [$routes] }
CONF
    "$NATS_SERVER" -c "$dir/node$i.conf" >"$dir/node$i.log" 2>&1 &
    pids+=($!)
  done
  # A leader is elected within a few seconds; JetStream answers on every node once it is.
  for _ in $(seq 100); do
    if grep -q "metadata leader" "$dir"/node*.log 2>/dev/null; then return 0; fi
    sleep 0.2
  done
  echo "the NATS cluster in $dir elected no leader; see its node*.log" >&2
  exit 1
}

run() {
  local name=$1
  shift
  timeout --kill-after=30 $((STREAMS * 3 / 20 + WARMUP + STEADY + 300)) "$BUILD/bench/kte_load" --streams "$STREAMS" \
    --rate 1 --rinex off --peers 10 --warmup "$WARMUP" --steady "$STEADY" --wait 1 --log-dir "$OUT" "$@" |
    tee "$OUT/$name.txt"
}

base=$((20000 + RANDOM % 20000))
run without-publisher
start_cluster "$base" "$OUT/cluster1"
run publishing --nats "nats://127.0.0.1:$base,nats://127.0.0.1:$((base + 1)),nats://127.0.0.1:$((base + 2))"
stop_cluster
start_cluster "$((base + 100))" "$OUT/cluster2"
run publishing-and-collecting --nats "nats://127.0.0.1:$((base + 100)),nats://127.0.0.1:$((base + 101)),nats://127.0.0.1:$((base + 102))" --collect on
stop_cluster
grep -H -E "^RESULT|^collector:" "$OUT"/*.txt
