#!/usr/bin/env bash
# Explores the input surfaces with the libFuzzer harnesses of tests/fuzz for a while, looking for
# new faults. For people, not for CI: how far a run gets depends on the machine, so CI only
# replays the corpora (scripts/test-sanitizers.sh). The harnesses are built with coverage
# instrumentation in build-fuzz (scripts/configure-sanitizer.sh fuzz).
#
#   scripts/fuzz.sh                 every harness for 20 s
#   scripts/fuzz.sh 600             every harness for 10 minutes
#   scripts/fuzz.sh 600 ekf         one harness
#   FUZZ_JOBS=3 scripts/fuzz.sh 600 runs up to three harnesses at once
#
# Every tests/fuzz/<name>_fuzzer.cpp is a harness. A run starts from the committed corpus
# tests/fuzz/corpus/<harness> and grows build-fuzz/fuzz/corpus/<harness>, never the committed
# one. A finding (crash, sanitizer report, broken oracle, leak, time-out) fails the run and is left
# in build-fuzz/fuzz/findings/; mend the fault and add the input to the committed corpus in the
# same change, so that CI replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
jobs=${FUZZ_JOBS:-1}

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

build=$(bash scripts/configure-sanitizer.sh fuzz)
cmake --build "$build" --target quilvane_fuzzers --parallel "${BUILD_JOBS:-$(nproc)}"

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for source in tests/fuzz/*_fuzzer.cpp; do
    name=$(basename "$source" .cpp)
    harnesses+=("${name%_fuzzer}")
  done
fi

work="$build/fuzz"
mkdir -p "$work/findings" "$work/logs"
run() {
  local name=$1
  local corpus="$work/corpus/$name"
  mkdir -p "$corpus"
  # -close_fd_mask=2 keeps the warnings of the code under test out of the log; the sanitizers
  # and the fuzzer still report there.
  local status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/tests/fuzz/${name}_fuzzer" -max_total_time="$seconds" -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$work/findings/$name-" \
    "$corpus" "tests/fuzz/corpus/$name" >"$work/logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$work/logs/$name.status"
}

running=0
for name in "${harnesses[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run "$name" &
  running=$((running + 1))
done
wait

failed=()
for name in "${harnesses[@]}"; do
  status=ok
  if [ "$(cat "$work/logs/$name.status")" != 0 ]; then
    status=FINDING
    failed+=("$name")
  fi
  runs=$(grep -oE '^stat::number_of_executed_units: [0-9]+' "$work/logs/$name.log" |
    grep -oE '[0-9]+$' || true)
  coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$work/logs/$name.log" | tail -1)
  echo "fuzz $name: $status, ${seconds} s, ${runs:-?} runs, $coverage"
done

if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "---- $name (log $work/logs/$name.log, inputs in $work/findings/)"
    grep -E -A30 'ERROR|FUZZ FINDING|runtime error|deadly signal' "$work/logs/$name.log" | head -60
  done
  exit 1
fi
