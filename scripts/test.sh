#!/usr/bin/env bash
# Builds and runs the whole test suite.  With CI=true, a suite that would be
# skipped for want of a tool fails instead.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
