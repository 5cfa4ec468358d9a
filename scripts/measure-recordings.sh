#!/usr/bin/env bash
# Measures the engine on two real recordings in the EuRoC layout, as recorded and in the variants
# that real rigs show, through examples/recording_run (one block of its output per run).
#
#   bash scripts/measure-recordings.sh <folder>
#
# <folder> holds the two recordings, each a folder with mav0/ in the EuRoC layout:
#   phone-walk    a phone walked by hand for 52 s: one camera (640x480 JPEG, about 30 Hz) and an
#                 IMU of about 200 Hz, without a ground truth
#   euroc-micro   the first 95 stereo frames of EuRoC V1_01_easy (752x480 PNG, 20 Hz; IMU 200 Hz),
#                 a drone at rest and then lifting, with state_groundtruth_estimate0/data.csv
#                 where the recording has it
# The recordings are not in the repository, and CI does not run this script. It needs the build
# of recording_run, in build/ or where RECORDING_RUN names it (cmake --build build --target
# recording_run). Runs go 3 at a time (JOBS sets how many); each phone-walk run takes some tens
# of seconds.
#
# Runs: each recording as recorded; the camera starting 1.5 s after the IMU; frame times 30 and
# 60 ms late and early; a fifth of the frames dropped; the accelerometer 1 % high. phone-walk in
# mono (it has one camera), euroc-micro in mono ('useStereo: false') and stereo. And phone-walk as
# recorded with rngSeed 0 to 3 (0 is the default: its block must equal the as-recorded one).
set -euo pipefail

usage="usage: bash scripts/measure-recordings.sh <folder holding phone-walk/ and euroc-micro/>"
if [ "$#" -eq 1 ] && { [ "$1" = "--help" ] || [ "$1" = "-h" ]; }; then
  echo "$usage"
  exit 0
fi
if [ "$#" -ne 1 ]; then
  echo "$usage" >&2
  exit 2
fi
data=$1
root=$(cd "$(dirname "$0")/.." && pwd)
program=${RECORDING_RUN:-$root/build/examples/recording_run}
jobs=${JOBS:-3}
if [ ! -x "$program" ]; then
  echo "no recording_run at $program: build it with cmake --build build --target recording_run" >&2
  exit 1
fi
for recording in phone-walk euroc-micro; do
  if [ ! -d "$data/$recording/mav0" ]; then
    echo "$data/$recording/mav0 is missing: $usage" >&2
    exit 1
  fi
done

variants=(
  "as recorded|"
  "camera from 1.5 s|--camera-start 1.5"
  "frames +30 ms|--frame-offset 0.03"
  "frames -30 ms|--frame-offset -0.03"
  "frames +60 ms|--frame-offset 0.06"
  "frames -60 ms|--frame-offset -0.06"
  "20 % of frames dropped|--drop-frames 0.2"
  "accelerometer x1.01|--accelerometer-scale 1.01"
)
# One run a line: label, recording_run's options, recording, settings.
runs=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$runs" "$work"' EXIT
for variant in "${variants[@]}"; do
  IFS='|' read -r label options <<<"$variant"
  printf '%s|%s|%s|%s\n' "phone-walk mono, $label" "$options" phone-walk "" >>"$runs"
done
for seed in 0 1 2 3; do
  printf '%s|%s|%s|%s\n' "phone-walk mono, as recorded, rngSeed $seed" "" phone-walk \
    "rngSeed: $seed" >>"$runs"
done
for variant in "${variants[@]}"; do
  IFS='|' read -r label options <<<"$variant"
  printf '%s|%s|%s|%s\n' "euroc-micro mono, $label" "$options" euroc-micro \
    "useStereo: false" >>"$runs"
  printf '%s|%s|%s|%s\n' "euroc-micro stereo, $label" "$options" euroc-micro "" >>"$runs"
done

# run <number|label|options|recording|settings>: writes the run's block to $work/<number>.
run() {
  local number label options recording settings status
  IFS='|' read -r number label options recording settings <<<"$1"
  {
    echo "== $label"
    # The options are words without spaces; the settings one argument.
    # shellcheck disable=SC2086
    if [ -n "$settings" ]; then
      "$program" $options "$data/$recording" "$settings" 2>&1 && status=0 || status=$?
    else
      "$program" $options "$data/$recording" 2>&1 && status=0 || status=$?
    fi
    [ "$status" -eq 0 ] || echo "recording_run exited with status $status"
    echo
  } >"$work/$number"
}
export -f run
export program data work
# shellcheck disable=SC2016 # the inner shell expands them
nl -ba -w1 -s'|' "$runs" | xargs -d '\n' -P "$jobs" -I{} bash -c 'run "$1"' _ {}
for number in $(seq 1 "$(wc -l <"$runs")"); do
  cat "$work/$number"
done
