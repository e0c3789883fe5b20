#!/usr/bin/env bash
# Builds and runs every test twice: a normal optimised build, then a build
# under AddressSanitizer and UndefinedBehaviorSanitizer. JOBS=N limits both
# the compilers and the tests running at once to N.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
tabrix_install "${TABRIX_BUILD_PACKAGES[@]}" "${TABRIX_TEST_PACKAGES[@]}"

# A decimal-comma locale, so number formatting is tested against one.
locale -a 2>/dev/null | grep -qi '^de_DE.utf-\?8$' || localedef -i de_DE -f UTF-8 de_DE.UTF-8 2>/dev/null || true

# SheetJS and the npm cfb package write some interop fixtures; their tests
# skip when the registry cannot be reached.
if command -v npm >/dev/null 2>&1; then
  bash tests/tools/install_npm.sh || echo "npm tools unavailable: the tests that need them will skip"
fi

# JOBS sets the parallelism of the builds and of ctest; the default is every core.
jobs=${JOBS:-$(nproc)}
run_suite() {
  local dir=$1
  shift
  echo "== configure $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  echo "== build $dir"
  cmake --build "$dir" -j "$jobs"
  echo "== test $dir"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900
}

run_suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/test-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTABRIX_SANITIZE="address;undefined" -DTABRIX_BUILD_EXAMPLES=OFF
