#!/bin/bash
# Builds and runs the load benchmark's scaling table: one windowless KTE with 100, 1,000, 3,000
# and 10,000 paced RTCM 3 streams at 1 Hz, 300 streams at 10 Hz, and 1,000 streams with RINEX
# files, each against str2str processes and the floor measured in the same run. Prints every run
# (kept in $OUT) and then the table.
#
# Each run is bounded by its start-up time-out (scaled to the stream count), warm-up and steady
# window, and by a backstop that ends it (and the processes it started) should it hang; KTE
# starts the streams of the one caster here at its default rate, 20 a second. How KTE ended (exit
# status or signal) is printed for each run; when it did not end as asked, its log is kept in
# $OUT. Traffic only on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
PEERS=${PEERS:-10}
WARMUP=${WARMUP:-10}
STEADY=${STEADY:-60}
WAIT=${WAIT:-1}
# streams:rate:rinex[:cores] for each run; cores N runs KTE alone on the first N processors
# (taskset), as on a small machine
RUNS=${RUNS:-"100:1:off 1000:1:off 3000:1:off 10000:1:off 300:10:off 1000:1:on"}
# KTE's startRate for every run; empty: its default (20 a second for the one caster here)
START_RATE=${START_RATE:-}
OUT=${OUT:-$BUILD/load}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTE_BENCH=ON >/dev/null
cmake --build "$BUILD" -j4 --target kte kte_load >/dev/null
mkdir -p "$OUT"
results=()
for run in $RUNS; do
  IFS=: read -r streams rate rinex cores <<<"$run"
  extra=()
  [ -z "$START_RATE" ] || extra+=(--start-rate "$START_RATE")
  [ -z "${cores:-}" ] || extra+=(--kte-wrapper "/usr/bin/taskset -c 0-$((cores - 1))")
  ramp=$((streams * 3 / 20 + 60))
  backstop=$((ramp + WARMUP + STEADY + 240))
  log="$OUT/kte_load-${streams}-${rate}hz-rinex-${rinex}${cores:+-${cores}cores}.txt"
  status=0
  timeout --kill-after=30 "$backstop" "$BUILD/bench/kte_load" --streams "$streams" --rate "$rate" --rinex "$rinex" \
    --peers "$PEERS" --warmup "$WARMUP" --steady "$STEADY" --wait "$WAIT" --ramp-timeout "$ramp" --log-dir "$OUT" "${extra[@]}" |
    tee "$log" || status=$?
  [ "$status" -eq 0 ] || echo "(run $run ended with status $status)"
  grep '^kte ended: ' "$log" || echo "(run $run: how KTE ended is unknown: kte_load did not get that far)"
  results+=("$(grep '^RESULT ' "$log" || echo "RESULT streams=$streams rate=$rate rinex=$rinex missing=1") cores=${cores:-all}")
  echo
done

echo "| streams | rate | RINEX | up | CPU µs per stream-second (× floor, × str2str) | KiB per stream (× floor, × str2str) | release delay p95 net of wait, ms (× floor) | epochs released complete and apart | SIGTERM to exit, s (× str2str) | taken by the host, % |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for r in "${results[@]}"; do
  echo "$r" | awk 'function ratio(a, b) { return b + 0 > 0 ? a / b : 0 }
  {
    for (i = 2; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
    if (v["missing"]) { printf "| %s | %s Hz | %s | run did not finish | | | | | | |\n", v["streams"], v["rate"], v["rinex"]; exit }
    stop = v["stop_s"] < 0 ? "killed after " (-v["stop_s"]) : v["stop_s"]
    if (v["ended"] != "" && v["ended"] != "as-asked") stop = stop " (ended " v["ended"] ")"
    feed = v["feed"]
    if (v["up"] != v["streams"]) feed = feed " (" v["feed_up"] " for the streams up)"
    if (v["rate"] > 1) feed = feed " apart (" v["feed_up"] " complete)"
    if (v["cores"] != "all") v["rinex"] = v["rinex"] ", KTE on " v["cores"] " cores"
    printf "| %s | %s Hz | %s | %s | %.0f (%.1f×, %.3f×) | %.0f (%.1f×, %.2f×) | %.1f (%.0f×) | %s | %s (%.1f×) | %.1f |\n",
      v["streams"], v["rate"], v["rinex"], v["up"],
      v["cpu_us"], ratio(v["cpu_us"], v["floor_us"]), ratio(v["cpu_us"], v["peer_us"]),
      v["rss_kib"], ratio(v["rss_kib"], v["floor_kib"]), ratio(v["rss_kib"], v["peer_kib"]),
      v["delay_p95_ms"], ratio(v["delay_p95_ms"], v["floor_delay_ms"]),
      feed, stop, ratio(v["stop_s"] < 0 ? -v["stop_s"] : v["stop_s"], v["peer_stop_s"]), 100 * v["stolen"]
  }'
done
