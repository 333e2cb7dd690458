#!/usr/bin/env bash
# Builds everything and runs every test. Each test program that needs X starts
# its own private Xvfb on a free display and stops it when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
export LIBGL_ALWAYS_SOFTWARE=1
jobs=$(nproc)

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLDSCOPE_BENCHMARKS=ON
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

# Every benchmark once, briefly, so that none rots; no timing is judged here
# (scripts/bench.sh measures).
build/test/bench/sampling_bench --benchmark_min_time=0.001
build/test/bench/viewer_bench --benchmark_min_time=0.001
