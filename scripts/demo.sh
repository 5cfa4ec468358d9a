#!/usr/bin/env bash
# The demonstration in one command: installs what is missing, builds the example host program
# (examples/vio_demo.cpp) and runs it. Arguments go to the program:
#   bash scripts/demo.sh [--seconds S] [output folder]      (default folder: demo-output/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage="usage: bash scripts/demo.sh [--seconds S] [output folder]
  --seconds S     length of the sequence in seconds (default 30, at most 600)
  output folder   where the trajectories and pictures go (default demo-output/)

Installs the Debian packages that are missing (apt-get: needs root or sudo), builds the
demonstration in build/ and runs it. The first build compiles the engine: about 25 minutes of
processor time, so half an hour on one core, 8 minutes on four; later runs build only what
changed. CMAKE_BUILD_PARALLEL_LEVEL sets the
number of build jobs (default: the processors this shell may use)."
for argument in "$@"; do
  if [ "$argument" = --help ] || [ "$argument" = -h ]; then
    echo "$usage"
    exit 0
  fi
done

bash "$root/scripts/install-deps.sh"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# CMake's progress lines ("[ 42%] Building CXX object ..."): on a terminal one line that keeps
# changing, elsewhere the first line of each new percentage. Everything goes to the log.
show_progress() {
  local line percent last=""
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[\ *([0-9]+)%\] ]] || continue
    percent=${BASH_REMATCH[1]}
    if [ -t 1 ]; then
      printf '\r  %3d%%  %-70.70s' "$percent" "${line#*] }"
    elif [ "$percent" != "$last" ]; then
      printf '  %3d%%  %s\n' "$percent" "${line#*] }"
    fi
    last=$percent
  done
  if [ -t 1 ]; then printf '\n'; fi
}

echo "building the demonstration in build/ with $jobs jobs (the first time: about 25 minutes of"
echo "processor time, shared among the jobs) ..."
if ! { cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$root/build" --parallel "$jobs" --target vio_demo; } 2>&1 | show_progress; then
  cat "$log"
  echo "the build failed"
  exit 1
fi
echo
"$root/build/examples/vio_demo" "$@"
