#!/usr/bin/env bash
# The alert rules under Prometheus's own judge (promtool: syntax and the rules' unit tests), and
# every KTE series that the rules and the Grafana dashboard name is one that /metrics exports.
set -euo pipefail
cd "$(dirname "$0")/../.."
fail() { echo "FAILED: $*" >&2; exit 1; }
command -v promtool >/dev/null || fail "promtool is missing (scripts/setup.sh installs prometheus)"
promtool check rules packaging/prometheus/kte-rules.yml
(cd packaging/prometheus && promtool test rules kte-rules.test.yml)
names=$(grep -ohE 'kte_[a-z_]+' packaging/prometheus/kte-rules.yml packaging/grafana/kte-dashboard.json | sort -u)
[ -n "$names" ] || fail "no KTE series named"
for name in $names; do
  grep -qE "\"$name[\"{ ]" src/output/kteStatusServer.cpp || fail "$name is not exported by /metrics"
done
echo "$(wc -w <<<"$names") series checked"
