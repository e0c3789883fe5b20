#!/usr/bin/env bash
# Installs the npm tools that make test fixtures into tests/tools/node_modules.
# Fixture scripts need them, and the SheetJS interop tests, which skip without
# them.
set -euo pipefail
cd "$(dirname "$0")"
# One install for all: a later --no-save install would prune the earlier ones.
[ -d node_modules/cfb ] && [ -d node_modules/xlsx ] ||
  npm install --no-save --no-audit --no-fund --silent cfb@1.2.2 xlsx@0.18.5
