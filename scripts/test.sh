#!/usr/bin/env bash
# Builds the engine, programs and tests twice, once plain (with the
# benchmarks, which are built but not run) and once with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in both builds. Then every
# fuzz target runs for a few seconds from its seeds (scripts/fuzz.sh), when
# clang and its fuzzer runtime are there; a finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
run_config() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}
# The test builds carry no full debug information: it doubles the compile
# time and a failing test names its file and line without it. The
# sanitizer build keeps line tables for its reports and runs at -O1, as
# the sanitizers are meant to be used (assertions stay on: no NDEBUG).
# In both, the test files themselves are compiled at -O0 (the engine's
# libraries keep the build's level): a test spends its time in the engine,
# and optimising the tests took most of each build's time.
run_config build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_TEST_PCH=ON -DKV_TEST_CODE_FLAGS=-O0 \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_config build/asan -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF -DKV_TEST_PCH=ON \
  -DKV_TEST_CODE_FLAGS=-O0 -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
# fuzz.sh exits 77 when clang++ or its fuzzer runtime is missing: then the
# smoke run is skipped, any other failure fails the run.
fuzz_rc=0
bash scripts/fuzz.sh 5 || fuzz_rc=$?
if [ "$fuzz_rc" -eq 77 ]; then
  echo "test.sh: the fuzz targets cannot be built here: the fuzz smoke run is skipped" >&2
elif [ "$fuzz_rc" -ne 0 ]; then
  exit "$fuzz_rc"
fi
