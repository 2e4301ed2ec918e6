#!/usr/bin/env bash
# Re-encodes the recorded legacy stream tests/data/javad.rtcm3 (1004 + 1012) as MSM4, MSM5 and MSM7
# with Debian's rtklib str2str, into tests/data/javad-msm{4,5,7}.rtcm3. Run once; the results are
# committed. str2str places epochs by its own clock, so it runs under libfaketime at the
# recording's date; it keeps running after its input ends and is stopped by its process id once
# its output has stopped growing.
set -euo pipefail
cd "$(dirname "$0")/../tests/data"
faketime=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
for kind in 4 5 7; do
  out=javad-msm$kind.rtcm3
  rm -f "$out"
  env TZ=UTC LD_PRELOAD=$faketime FAKETIME='@2011-01-15 02:26:40' FAKETIME_DONT_FAKE_MONOTONIC=1 \
    str2str -in file://javad.rtcm3#rtcm3 -out "file://$out#rtcm3" -msg "107$kind,108$kind" 2>/dev/null &
  pid=$!
  last=-1
  for _ in $(seq 1 60); do
    sleep 1
    size=$(stat -c %s "$out" 2>/dev/null || echo 0)
    if [ "$size" != 0 ] && [ "$size" = "$last" ]; then break; fi
    last=$size
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$out: $(stat -c %s "$out") bytes"
done
