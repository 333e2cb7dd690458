#!/usr/bin/env bash
# Builds the benchmarks as the program ships (RelWithDebInfo, no
# -march=native) and runs them: sampling on each path against the plain loop,
# then the frame, key-to-frame and memory figures of the viewer under a
# private Xvfb, then the exporter's times, file sizes and memory. Each figure
# is the median of several runs. The sampling results also go to
# build/bench/sampling.json, from which bench/plot.sh draws docs/sampling.png.
# Extra arguments go to every benchmark program, such as
# --benchmark_filter=julia.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
export LIBGL_ALWAYS_SOFTWARE=1

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLDSCOPE_BENCHMARKS=ON
cmake --build build/bench -j"$(nproc)" --target sampling_bench viewer_bench \
  export_bench
median=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
# The paths' repetitions are interleaved at random, so that a drift in the
# machine's speed (other virtual machines on the same host) falls on all of
# them alike and the ratios stay fair.
build/bench/bench/sampling_bench "${median[@]}" --benchmark_enable_random_interleaving=true \
  --benchmark_out=build/bench/sampling.json --benchmark_out_format=json "$@"
build/bench/bench/viewer_bench "${median[@]}" "$@"
build/bench/bench/export_bench "${median[@]}" "$@"
