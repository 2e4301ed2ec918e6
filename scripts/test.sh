#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Extra arguments go to cmake
# (CI adds -DKTE_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build "$@"
cd build
ctest -j"$(nproc)" --output-on-failure --timeout 600
