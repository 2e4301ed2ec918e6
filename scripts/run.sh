#!/usr/bin/env bash
# Installs what is missing, builds KTE and starts it; arguments go to the program (e.g. -nw).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
exec build/kte "$@"
