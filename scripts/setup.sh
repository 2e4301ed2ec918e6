#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test KTE (needs root).
set -euo pipefail
# libssl3 and ca-certificates: TLS casters (Qt's OpenSSL backend, the system's authorities);
# openssl: the certificates of the tests' TLS casters.
packages=(build-essential cmake pkg-config qt6-base-dev libgl-dev libgtest-dev libbenchmark-dev
          rtklib librtklib-dev faketime xvfb xauth procps openssl libssl3 ca-certificates
          desktop-file-utils
          chromium prometheus lintian  # the status page in a browser, the alert rules, the package
          nats-server libnats-dev  # the broker of the publisher and collector tests, its C client
          clang libclang-rt-14-dev  # the clang build and the fuzz targets: clang, its libFuzzer runtime
          clang-format llvm)        # the format check; llvm-profdata and llvm-cov for fuzz coverage
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
