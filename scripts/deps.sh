#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks. Sourced by the two entry scripts.
set -euo pipefail

TABRIX_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config zlib1g-dev libssl-dev)
TABRIX_TEST_PACKAGES=(clang libclang-rt-14-dev libgtest-dev libgmock-dev libdeflate-dev
  python3 python3-openpyxl python3-xlsxwriter python3-xlrd python3-xlwt python3-olefile
  python3-msoffcrypto-tool zip unzip binutils locales)
# For -DTABRIX_BUILD_BENCH=ON: Google Benchmark and the peers measured beside
# the library (tabrix_install "${TABRIX_BENCH_PACKAGES[@]}").
TABRIX_BENCH_PACKAGES=(libbenchmark-dev libdeflate-dev libisal-dev)

tabrix_install() {
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}
