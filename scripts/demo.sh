#!/usr/bin/env bash
# The demonstration in one command: installs what is missing, builds the example host program
# (examples/vio_demo.cpp) and runs it. Arguments go to the program:
#   bash scripts/demo.sh [--seconds S] [output folder]      (default folder: demo-output/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "building the demonstration (a few minutes the first time) ..."
if ! { cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$root/build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
         --target vio_demo; } >"$log" 2>&1; then
  cat "$log"
  echo "the build failed"
  exit 1
fi
echo
"$root/build/examples/vio_demo" "$@"
