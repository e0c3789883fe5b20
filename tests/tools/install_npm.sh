#!/usr/bin/env bash
# Installs the npm tools that make test fixtures into tests/tools/node_modules.
# Only fixture scripts need them; the tests read the committed fixtures.
set -euo pipefail
cd "$(dirname "$0")"
[ -d node_modules/cfb ] || npm install --no-save --no-audit --no-fund --silent cfb@1.2.2
