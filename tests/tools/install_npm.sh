#!/usr/bin/env bash
# Installs the npm tools that make test fixtures into tests/tools/node_modules.
# Fixture scripts need them, and the SheetJS and DuckDB interop tests, which
# skip without them (@duckdb/node-api brings DuckDB's libduckdb.so), and the
# encryption benchmark, which times officecrypto-tool beside the encryptor.
set -euo pipefail
cd "$(dirname "$0")"
# One install for all: a later --no-save install would prune the earlier ones.
[ -d node_modules/cfb ] && [ -d node_modules/xlsx ] && [ -d node_modules/@duckdb/node-api ] &&
  [ -d node_modules/officecrypto-tool ] ||
  npm install --no-save --no-audit --no-fund --silent cfb@1.2.2 xlsx@0.18.5 @duckdb/node-api@1.5.6-r.1 \
    officecrypto-tool@0.0.19
