#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stage.sh

stage dependencies bash scripts/install-deps.sh
jobs=$(nproc)
# The build a user gets from scripts/demo.sh or a plain CMake build, which then reuses it: each
# source compiled on its own, so that a file that does not include what it uses fails here too.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=OFF >/dev/null
stage release-build cmake --build build --parallel "$jobs"
stage release-tests ctest --test-dir build --output-on-failure --parallel "$jobs"
