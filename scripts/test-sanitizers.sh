#!/usr/bin/env bash
# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer, with every fuzz
# harness replaying its corpus in the same build; then the tests that start threads under
# ThreadSanitizer, which cannot share a build with the other two. Memory faults, undefined
# behaviour, data races and corpus inputs that fail all fail the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stage.sh

bash scripts/install-deps.sh
jobs=$(nproc)

build=$(bash scripts/configure-sanitizer.sh address)
stage asan-build cmake --build "$build" --parallel "$jobs"
stage asan-tests env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs"

build=$(bash scripts/configure-sanitizer.sh thread)
stage tsan-build cmake --build "$build" --target quilvane_tests --parallel "$jobs"
stage tsan-tests env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs"
