#!/usr/bin/env bash
# Installs what is missing, builds KTE and starts it; arguments go to the program (e.g. -nw).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Only the program: the tests and benchmarks are not needed to run it (bash scripts/build.sh
# build makes everything).
KTE_BUILD_TARGET=kte bash scripts/build.sh build
exec build/kte "$@"
