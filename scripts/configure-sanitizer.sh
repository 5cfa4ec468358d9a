#!/usr/bin/env bash
# Configures a clang build folder with sanitizers. CI (scripts/test-sanitizers.sh) uses the first
# two, fuzz exploration (scripts/fuzz.sh) the third.
#
#   scripts/configure-sanitizer.sh address   build-sanitize: AddressSanitizer and
#       UndefinedBehaviorSanitizer; the unit tests, and the fuzz harnesses replaying their corpora
#   scripts/configure-sanitizer.sh thread    build-tsan: ThreadSanitizer; only the tests that
#       start threads (*_concurrency_test.cpp)
#   scripts/configure-sanitizer.sh fuzz      build-fuzz: as address, with the coverage
#       instrumentation libFuzzer explores by; only the harnesses. That instrumentation makes
#       the numerics some five times slower, which the replays in CI do not need.
#
# Prints the build folder. Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=$1
shift
common=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
  -DQUILVANE_BUILD_BENCHMARKS=OFF -DQUILVANE_BUILD_EXAMPLES=OFF)
case "$kind" in
  address | fuzz)
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    options=(-DQUILVANE_BUILD_FUZZERS=ON
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
      -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined")
    # A unity build: a clean build of the whole tree costs less than half as much.
    options+=(-DCMAKE_UNITY_BUILD=ON)
    if [ "$kind" = address ]; then
      folder=build-sanitize
    else
      folder=build-fuzz
      flags+=" -fsanitize=fuzzer-no-link"
      options+=(-DQUILVANE_BUILD_TESTS=OFF)
    fi
    ;;
  thread)
    folder=build-tsan
    flags="-fsanitize=thread"
    # Each source on its own, as a plain build compiles it, but with clang: an include that a file
    # lacks fails here as well as in the release build.
    options=(-DQUILVANE_CONCURRENCY_TESTS_ONLY=ON -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
      -DCMAKE_UNITY_BUILD=OFF)
    ;;
  *)
    echo "usage: $0 address|thread|fuzz [cmake arguments]" >&2
    exit 2
    ;;
esac
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$folder" "${common[@]}" -DCMAKE_CXX_FLAGS="$flags" "${options[@]}" \
  "${launcher[@]}" "$@" >/dev/null
echo "$folder"
