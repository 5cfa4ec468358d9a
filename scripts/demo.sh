#!/usr/bin/env bash
# The demonstration in one command: installs what is missing, builds the example host programs
# (examples/: the demonstration vio_demo, and walk_error, walk_data and minimal_host, which the
# docs' measurements run) and runs the demonstration. Arguments go to the program, which the script checks for
# first, so that a mistyped one is refused before anything is installed or built:
#   bash scripts/demo.sh [--seconds S] [output folder]      (default folder: demo-output/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage="usage: bash scripts/demo.sh [--seconds S] [output folder]
  --seconds S     length of the sequence in seconds (default 30, at most 600)
  output folder   where the trajectories and pictures go (default demo-output/)

Installs the Debian packages that are missing (apt-get: needs root or sudo), builds the
demonstration and the other example programs (walk_error, walk_data, minimal_host) in build/
and runs the demonstration. The first build compiles the engine: about 11 minutes of
processor time, so as long on one core, 3 minutes on four; later runs build only what
changed. CMAKE_BUILD_PARALLEL_LEVEL sets the
number of build jobs (default: the processors this shell may use)."

refuse() {
  printf 'demo.sh: %s\n%s\n' "$1" "$usage" >&2
  exit 2
}

# The limits of --seconds, from the programs' own source.
seconds_limit() {
  sed -n "s/^constexpr int $1 = \([0-9]*\);\$/\1/p" "$root/examples/walk_sequence.hpp"
}
min_seconds=$(seconds_limit MIN_SECONDS)
max_seconds=$(seconds_limit MAX_SECONDS)

# Whether the whole text is a number within the limits, read as the program reads it (strtod in
# the C locale). bash's printf reads numbers alike, but takes a leading quote for a character
# code; the number it prints is checked for inf and nan before awk compares it.
valid_seconds() {
  local number
  [[ $1 != [\'\"]* ]] || return 1
  number=$(LC_ALL=C; printf '%.17g' "$1" 2>/dev/null) || return 1
  [[ $number != *[!0-9.e+-]* ]] || return 1
  awk -v s="$number" -v min="$min_seconds" -v max="$max_seconds" \
    'BEGIN { exit !(s + 0 >= min + 0 && s + 0 <= max + 0) }'
}

# The program's checks of its command line (parseOptions in examples/walk_sequence.cpp), in its
# order and with its messages and exit status.
arguments=("$@")
folder=demo-output folder_given=false
for ((i = 0; i < ${#arguments[@]}; ++i)); do
  argument=${arguments[i]}
  case $argument in
    --help | -h)
      echo "$usage"
      exit 0
      ;;
    --seconds)
      ((i + 1 < ${#arguments[@]})) || refuse "--seconds needs a value"
      value=${arguments[++i]}
      valid_seconds "$value" ||
        refuse "--seconds must be a number from $min_seconds to $max_seconds, got $value"
      ;;
    -*) refuse "unknown option $argument" ;;
    *)
      if $folder_given; then refuse "more than one output folder given"; fi
      folder=$argument folder_given=true
      ;;
  esac
done
[ -n "$folder" ] || refuse "no output folder given"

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

echo "building the demonstration in build/ with $jobs jobs (the first time: about 11 minutes of"
echo "processor time, shared among the jobs) ..."
if ! { cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$root/build" --parallel "$jobs" \
         --target vio_demo walk_error walk_data minimal_host; } 2>&1 | show_progress; then
  cat "$log"
  echo "the build failed"
  exit 1
fi
echo
"$root/build/examples/vio_demo" "$@"
