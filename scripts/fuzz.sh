#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (build/fuzz), and runs them all in parallel for
# SECONDS each (default 60): each starts from the seeds it writes itself and
# the corpus kept from earlier runs in build/fuzz-run/<target>/corpus.
#
#   scripts/fuzz.sh [SECONDS]            all targets
#   KV_FUZZ_TARGETS="node header" ...    only those
#
# Exits 1 when any target finds a crash, a leak, a timeout or an oracle
# mismatch (the reader disagreeing with the independent reading), 77 when
# clang++ or its libFuzzer and sanitizer runtimes are not installed;
# the input that shows it is kept as build/fuzz-run/<target>/crash-* (or
# leak-*, timeout-*, oom-*) and its report in build/fuzz-run/<target>/log.
# Run it again on one input with: build/fuzz/tests/fuzz/fuzz_<target> FILE
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case $seconds in
  '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac
# Exit 77: the tool chain cannot build fuzz targets here (no clang++, or
# clang++ without its libFuzzer and sanitizer runtimes); scripts/test.sh
# then skips the smoke run.
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz.sh: clang++ is not installed (scripts/setup.sh installs it)" >&2
  exit 77
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >"$probe/log" 2>&1; then
  echo "fuzz.sh: clang++ cannot link a fuzz target (its libFuzzer or sanitizer runtime is missing;" \
    "scripts/setup.sh installs them):" >&2
  head -5 "$probe/log" >&2
  exit 77
fi
root=$PWD
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  "${launcher[@]}" >/dev/null
cmake --build build/fuzz -j "${KV_FUZZ_BUILD_JOBS:-$(nproc)}"

read -r -a targets <<<"${KV_FUZZ_TARGETS:-header node pwverify pwstore paramlist encoder expr encres cmprec defblocks viewdef}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  bin=$root/build/fuzz/tests/fuzz/fuzz_$t
  dir=$root/build/fuzz-run/$t
  [ -x "$bin" ] || { echo "fuzz.sh: no target $t" >&2; exit 2; }
  rm -rf "$dir/seeds" "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir/rc"
  mkdir -p "$dir/seeds" "$dir/corpus"
  KV_FUZZ_SEEDS=$dir/seeds "$bin" >"$dir/log" 2>&1 || { echo "fuzz.sh: $t cannot write its seeds" >&2; cat "$dir/log" >&2; exit 1; }
  (
    cd "$dir"
    rc=0
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/" "$dir/corpus" "$dir/seeds" >"$dir/log" 2>&1 || rc=$?
    echo "$rc" >"$dir/rc"
  ) &
done
wait

failed=0
for t in "${targets[@]}"; do
  dir=$root/build/fuzz-run/$t
  rc=$(cat "$dir/rc" 2>/dev/null || echo "?")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  findings=$(find "$dir" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if [ "$rc" != 0 ] || [ "$findings" -ne 0 ]; then
    failed=1
    echo "FAIL  $t: exit $rc, ${runs:-?} runs, $findings finding(s); report in $dir/log:"
    grep -E 'ORACLE MISMATCH|ERROR:|SUMMARY:|runtime error' "$dir/log" | head -5 | sed 's/^/      /'
  else
    echo "ok    $t: ${runs:-?} runs in ${seconds}s"
  fi
done
exit "$failed"
