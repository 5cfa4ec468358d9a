#!/usr/bin/env bash
# recording_run reads a recording in the EuRoC layout: walk_data writes a short walk so (stereo,
# with its ground truth, on a clock of large nanosecond stamps); recording_run tracks it with a
# small error, its options reach the inputs, and a recording with a missing or malformed file, or a
# bad command line, is refused with the reason and status 1 or 2 before anything runs.
# Arguments: the recording_run program, the walk_data program, a work folder (emptied first).
set -uo pipefail
program=$1 walk_data=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
"$walk_data" --seconds 1.5 --euroc "$work/walk" >/dev/null || exit 1
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

# run <status> <what> arguments...: recording_run exits with the status; its output (both
# streams) is kept for `has`.
run() {
  local status=$1 actual
  what=$2
  shift 2
  output=$("$program" "$@" 2>&1)
  actual=$?
  [ "$actual" -eq "$status" ] || fail "$what: exit status $actual, not $status: $output"
}
# has <pattern>: the last run's output matches the extended regular expression.
has() {
  grep -Eq -- "$1" <<<"$output" || fail "$what: no '$1' in: $output"
}
# expect <status> <pattern> <what> arguments...: run, then has.
expect() {
  local pattern=$2
  run "$1" "$3" "${@:4}"
  has "$pattern"
}

# The walk as recorded: stereo, tracking close to the truth, silent.
run 0 "stereo run" "$work/walk"
has "^walk: stereo, 31 frames given of 31 "
has "^outputs: INIT [0-9]+, TRACKING [1-9][0-9]*, LOST_TRACKING 0; first TRACKING at "
has "^lines: 0$"
has "^ground truth: rms 0\.0[0-4][0-9] m, .* over [1-9][0-9]* TRACKING outputs"
# Mono from cam0, the camera from 0.98 s (its first frame of 1 s), every fifth frame left out,
# the frames 0.25 s early and the accelerometer 2 % high; the engine's lines come with the times of
# the inputs that made them.
run 0 "variants" --camera-start 0.98 --drop-frames 0.2 --frame-offset -0.25 \
  --accelerometer-scale 1.02 "$work/walk" 'useStereo: false'
has "^walk: mono, 9 frames given of 31 \(unpaired 0, before the camera start 20, dropped 2\)"
has "^  at 0\.7[0-9]{2} s: Quilvane WARN: dropped [0-9]+ IMU samples .*\(0\.750 s\)"
has "^  at [0-9.]+ s: Quilvane WARN: accelerometer reading of 10\.[0-9]+ m/s\^2 at rest"
# A pause of the camera: the frames from 0.5 s up to 1 s are not given.
expect 0 "^walk: stereo, 21 frames given of 31 \(unpaired 0, before the camera start 0, dropped 10\)" \
  "frames left out" --leave-out-frames 0.5:1 "$work/walk"

# copy <name>: a copy of the walk whose files link to the walk's, to be changed one at a time.
copy() {
  rm -rf "${work:?}/$1"
  cp -rs "$work/walk" "$work/$1"
  echo "$work/$1/mav0"
}
# replace <file> <sed script>: the file becomes a changed copy of itself.
replace() {
  local text
  text=$(sed -E "$2" "$1") && rm "$1" && printf '%s\n' "$text" >"$1"
}

mav0=$(copy broken)
replace "$mav0/imu0/data.csv" '5s/^([0-9]+),([^,]+),([^,]+),/\1,\2,nan,/'
expect 1 "imu0/data.csv line 5: field 3 is not a finite number: 'nan'" "nan reading" "$work/broken"
mav0=$(copy broken)
replace "$mav0/cam0/sensor.yaml" 's/^distortion_model: .*/distortion_model: fov/'
expect 1 "cam0/sensor.yaml: distortion_model 'fov' is neither radial-tangential nor equidistant" \
  "unknown distortion model" "$work/broken"
mav0=$(copy broken)
replace "$mav0/cam1/sensor.yaml" 's/^  data: .*/  data: [-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]/'
expect 1 "the engine refused the calibration made from the sensor.yaml files .*reflection" \
  "T_BS a reflection" "$work/broken"
mav0=$(copy broken)
replace "$mav0/cam0/sensor.yaml" 's/^resolution: \[(.*)\]/resolution: [\1/'
expect 1 "cam0/sensor.yaml is not YAML" "sensor.yaml not YAML" "$work/broken"
mav0=$(copy broken)
replace "$mav0/cam0/sensor.yaml" 's/^resolution: .*/resolution: [320, 200]/'
expect 1 "\.png is 640x400, but cam0/sensor.yaml gives the resolution 320x200" \
  "resolution of other images" "$work/broken"
mav0=$(copy broken)
image=$(sed -n 12p "$mav0/cam1/data.csv" | cut -d, -f2)
rm "$mav0/cam1/data/$image"
expect 1 "cam1/data.csv line 12: no image file .*$image" "missing image" "$work/broken"
mav0=$(copy broken)
image=$(sed -n 2p "$mav0/cam0/data.csv" | cut -d, -f2)
rm "$mav0/cam0/data/$image"
echo "not a PNG image" >"$mav0/cam0/data/$image"
expect 1 "cannot read the image .*$image" "unreadable image" "$work/broken"
mav0=$(copy broken)
replace "$mav0/state_groundtruth_estimate0/data.csv" '4s/^([0-9]+)/1700000000000000000/'
expect 1 "state_groundtruth_estimate0/data.csv line 4: the time is not after the row before's" \
  "truth out of order" "$work/broken"
expect 1 "holds no folder mav0" "no mav0" "$work/broken/mav0"
# A sound recording's variants that are taken: equidistant cameras are Kannala-Brandt ones that
# the engine builds, and a cam1 row without its cam0 row is left out of the pairs (the frames from
# 1.42 s on only, to be quick).
mav0=$(copy other)
replace "$mav0/cam0/sensor.yaml" 's/^distortion_model: .*/distortion_model: equidistant/'
replace "$mav0/cam0/data.csv" '3d'
expect 0 "^other: stereo, 2 frames given of 30 \(unpaired 1, before the camera start 28, dropped 0\)" \
  "equidistant model, unpaired row" --camera-start 1.42 "$work/other"

# A bad command line: status 2, the reason first.
expect 2 "^recording_run: --drop-frames must be from 0 up to but not including 1" "drop share" \
  --drop-frames 1 "$work/walk"
expect 2 "^recording_run: --leave-out-frames needs two times A:B with A below B, got 1:0\.5" \
  "span backwards" --leave-out-frames 1:0.5 "$work/walk"
expect 2 "^recording_run: the engine refused the settings: unused key\(s\): useStero" \
  "misspelt setting" "$work/walk" 'useStero: false'
expect 2 "^recording_run: the program sets processingQueueSize itself" "own setting" \
  "$work/walk" 'processingQueueSize: 4'
expect 0 "--accelerometer-scale K" "help" --help

if [ "$failures" -ne 0 ]; then
  echo "$failures of recording_run's checks failed"
  exit 1
fi
echo "recording_run read the recording, took its options and refused the broken ones"
