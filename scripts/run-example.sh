#!/usr/bin/env bash
# Builds libtabrix and runs the example host against it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
tabrix_install "${TABRIX_BUILD_PACKAGES[@]}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTABRIX_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target tabrix tabrix_dump
./build/release/examples/tabrix_dump "$@"
