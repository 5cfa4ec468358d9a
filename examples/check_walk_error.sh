#!/usr/bin/env bash
# walk_error's measurement options: each reaches the walk as its help says, and a bad value is
# refused with the reason and status 2 before anything runs. Argument: the walk_error program.
set -uo pipefail
program=$1
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

# refused "reason" arguments...
refused() {
  local reason=$1 output status
  shift
  output=$("$program" "$@" 2>&1)
  status=$?
  [ "$status" -eq 2 ] || fail "walk_error $* exited with $status, not 2"
  [[ $output == "walk_error: $reason"* ]] || fail "walk_error $* said: ${output%%$'\n'*}"
}
refused "--walk takes demo or gentle, got fast" --walk fast
refused "--leave-out-frames needs two times A:B with A below B, got 3:1" --leave-out-frames 3:1
refused "--leave-out-imu needs two times A:B with A below B, got 1" --leave-out-imu 1
refused "--leave-out-imu needs two times A:B with A below B, got 0:x" --leave-out-imu 0:x
refused "--accelerometer-scale must be above 0" --accelerometer-scale 0
refused "--accelerometer-bias must be within 10 m/s^2" --accelerometer-bias 11
refused "--gyroscope-scale must be above 0" --gyroscope-scale -57
refused "--gyroscope-scale needs a value" --gyroscope-scale

# contains "what" "text" arguments...: the run's output (both streams) holds the text.
contains() {
  local what=$1 text=$2 output
  shift 2
  output=$("$program" "$@" 2>&1) || fail "walk_error $* failed: $output"
  [[ $output == *"$text"* ]] || fail "$what: no '$text' in: $output"
}
# The gentle walk's mono features, the accelerometer 2 % high: the check at rest tells its
# magnitude (9.81 x 1.02 and the bias).
contains "accelerometer scale" "accelerometer reading of 10.028 m/s^2 at rest" \
  --seconds 2 --walk gentle --features --accelerometer-scale 1.02 'useStereo: false'
contains "accelerometer bias" "accelerometer reading of 9.932 m/s^2 at rest" \
  --seconds 2 --walk gentle --features --accelerometer-bias 0.1 'useStereo: false'
# told "what" "text" arguments...: the run's output holds the text, whether or not it tracked.
told() {
  local what=$1 text=$2 output
  shift 2
  output=$("$program" "$@" 2>&1)
  [[ $output == *"$text"* ]] || fail "$what: no '$text' in: $output"
}
# A gyroscope in degrees per second at the demonstration's rest, by its noise, at the sample that
# shows it; with its setup known wrong, the rig never tracks.
told "gyroscope scale with its time" \
  "at 0.320 s: Quilvane WARN: gyroscope readings across gravity with a noise of 0.0099 rad/s" \
  --seconds 2 --gyroscope-scale 57.29578 --warning-times
# The first second of IMU samples left out: the frames before the first sample are dropped.
contains "IMU left out" "dropped 20 frames" \
  --seconds 2 --leave-out-imu 0:1
# The frames of the first 1.5 s left out: the odometry starts with the frame of 1.5 s.
contains "frames left out" "dropped 300 IMU samples" \
  --seconds 3 --leave-out-frames 0:1.5
# --outputs writes a line per output: the count walk_error gives, each with its time, status,
# position and deviations.
outputs=$(mktemp)
summary=$("$program" --seconds 2 --features --outputs "$outputs" 'useStereo: false' 2>/dev/null)
count=$(awk 'NF == 8 && $2 ~ /^[012]$/' "$outputs" | wc -l)
[[ $summary == *" of $count outputs"* && $count -gt 0 ]] ||
  fail "--outputs wrote $count lines where walk_error said: $summary"
rm -f "$outputs"

if [ "$failures" -ne 0 ]; then
  echo "$failures of walk_error's checks failed"
  exit 1
fi
echo "walk_error's options all took effect"
