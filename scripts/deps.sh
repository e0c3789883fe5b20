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

# Seconds apt-get waits for the package lock that another install holds (a
# fresh machine's boot-time updates, say) before it fails with its own message.
TABRIX_APT_LOCK_WAIT=${TABRIX_APT_LOCK_WAIT:-600}

# apt-get with the given arguments, as root, waiting for the package lock:
# dpkg's lock through apt's own timeout, the package lists' lock (which
# "update" takes and the timeout does not cover) by trying again.
tabrix_apt_get() {
  local sudo="" err rc left
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  local deadline=$(($(date +%s) + TABRIX_APT_LOCK_WAIT))
  err=$(mktemp)
  while :; do
    left=$((deadline - $(date +%s)))
    [ "$left" -lt 0 ] && left=0
    rc=0
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>"$err" || rc=$?
    if [ "$rc" -ne 0 ] && grep -q "Could not get lock" "$err" && [ "$(date +%s)" -lt "$deadline" ]; then
      sleep 5
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return "$rc"
  done
}

tabrix_install() {
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    tabrix_apt_get update -qq
    tabrix_apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}
