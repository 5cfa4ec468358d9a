#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stage.sh

stage dependencies bash scripts/install-deps.sh
jobs=$(nproc)
# A unity build: a clean build of the whole tree costs a third less.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON >/dev/null
stage release-build cmake --build build --parallel "$jobs"
stage release-tests ctest --test-dir build --output-on-failure --parallel "$jobs"
