#!/usr/bin/env bash
# Installs a build tree into a temporary prefix, then configures, builds and runs the host
# project beside this script against that install (with the README's minimal host program, which
# must report a missing data folder). Quiet unless something fails.
# Arguments: build tree, C++ compiler, C++ flags, linker flags (the flags may be empty).
set -euo pipefail
build=$1 compiler=$2 cxx_flags=$3 linker_flags=$4
host=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

step() {
  local log=$work/step.log
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    echo "failed: $*"
    exit 1
  fi
}

step cmake --install "$build" --prefix "$work/prefix"
step cmake -S "$host" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$linker_flags"
step cmake --build "$work/build"
step "$work/build/host"
if "$work/build/minimal_host" "$work/no-data" >"$work/step.log" 2>&1 ||
   ! grep -q "minimal_host: cannot read $work/no-data/calibration.json" "$work/step.log"; then
  cat "$work/step.log"
  echo "failed: minimal_host did not report the missing data folder"
  exit 1
fi
