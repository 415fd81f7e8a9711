#!/usr/bin/env bash
# Builds tessel and runs it on the sample settings file: kvsrvr.set is
# written in build/example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target tessel -j "$(nproc)"
mkdir -p build/example
cd build/example
../release/tools/tessel/tessel ../../examples/kvsrvr.cfg
