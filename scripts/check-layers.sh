#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. The layers, top to bottom:
#   app → gui → output → ntrip → decoders → core
# A file may include its own layer and any layer below it, never one above.
set -euo pipefail
cd "$(dirname "$0")/../src"

rank() {
  case "$1" in
    core/*) echo 0 ;;
    decoders/*) echo 1 ;;
    ntrip/*) echo 2 ;;
    output/*) echo 3 ;;
    gui/*) echo 4 ;;
    app/*) echo 5 ;;
    *) echo -1 ;;
  esac
}

declare -A headerLayer
while IFS= read -r header; do
  headerLayer["$(basename "$header")"]=$(rank "$header")
done < <(find . -name '*.h' | sed 's|^\./||')

status=0
while IFS= read -r file; do
  own=$(rank "$file")
  while IFS= read -r included; do
    target=${headerLayer[$included]:-}
    if [[ -n $target && $target -gt $own ]]; then
      echo "$file includes $included from a higher layer"
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find . \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort)

if ((status == 0)); then
  echo "layers: every include points down or sideways"
fi
exit $status
