#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang, ASan and UBSan in build-fuzz/ (only
# the libraries they need, at -O1) and runs each for a fixed time from its seed corpus. Any
# finding (crash, sanitizer report, broken oracle, leak, time-out) fails the run; the input
# that caused it is left in build-fuzz/findings/.
#
#   scripts/fuzz.sh                 every harness for 20 s
#   scripts/fuzz.sh 600             every harness for 10 minutes
#   scripts/fuzz.sh 600 ekf         one harness
#   FUZZ_JOBS=3 scripts/fuzz.sh 600 runs up to three harnesses at once
#   FUZZ_SEED=1 scripts/fuzz.sh     the same random choices on every run (CI)
#
# Every tests/fuzz/<name>_fuzzer.cpp is a harness: parameters, camera_text, camera_build,
# pretracked_tracker, ekf, and the two that link the whole engine, calibration_json and
# vio_inputs.
#
# The corpus a run grows stays in build-fuzz/corpus/<harness>; the seeds in
# tests/fuzz/corpus/<harness> are never changed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
jobs=${FUZZ_JOBS:-1}
seed=()
[ -n "${FUZZ_SEED:-}" ] && seed=(-seed="$FUZZ_SEED")
build=build-fuzz

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"
flags+=" -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DQUILVANE_BUILD_FUZZERS=ON -DQUILVANE_BUILD_TESTS=OFF -DQUILVANE_BUILD_BENCHMARKS=OFF \
  $(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) >/dev/null
cmake --build "$build" --target quilvane_fuzzers --parallel "${BUILD_JOBS:-$(nproc)}"

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for source in tests/fuzz/*_fuzzer.cpp; do
    name=$(basename "$source" .cpp)
    harnesses+=("${name%_fuzzer}")
  done
fi

mkdir -p "$build/findings" "$build/logs"
run() {
  local name=$1
  local corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  # Findings are written as build-fuzz/findings/<harness>-crash-..., the log beside them.
  # -close_fd_mask=2 keeps the warnings of the code under test out of the log; the
  # sanitizers and the fuzzer still report there.
  local status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/tests/fuzz/${name}_fuzzer" -max_total_time="$seconds" -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 "${seed[@]}" \
    -artifact_prefix="$build/findings/$name-" \
    "$corpus" "tests/fuzz/corpus/$name" >"$build/logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$name.status"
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
  if [ "$(cat "$build/logs/$name.status")" != 0 ]; then
    status=FINDING
    failed+=("$name")
  fi
  runs=$(grep -oE '^stat::number_of_executed_units: [0-9]+' "$build/logs/$name.log" |
    grep -oE '[0-9]+$' || true)
  coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$build/logs/$name.log" | tail -1)
  echo "fuzz $name: $status, ${seconds} s, ${runs:-?} runs, $coverage"
done

if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "---- $name (log $build/logs/$name.log, inputs in $build/findings/)"
    grep -E -A30 'ERROR|FUZZ FINDING|runtime error|deadly signal' "$build/logs/$name.log" | head -60
  done
  exit 1
fi
