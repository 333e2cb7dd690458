#!/usr/bin/env bash
# Builds the benchmarks as the program ships (RelWithDebInfo, no
# -march=native) and runs them: sampling on each path and thread count
# against the plain loop, with the threads warm and after a rest; the same,
# and the field, on one core alone, with the processor's costs that give each
# path its ceiling; then the viewer's frames in each point style (the README's
# table "Without a GPU"), key-to-frame and memory figures under a private
# Xvfb, and the processor time alone of a frame of points under Mesa's no-op
# driver (a stand-in for a machine with a GPU). Each figure is the median of
# several runs. The sampling results also go to
# build/bench/sampling.json and build/bench/sampling-1core.json, from which
# bench/plot.py draws docs/sampling.png and docs/threads.png; then the
# exporter's times, file sizes and memory, and the surface's at grids of 256
# to 2048 (field, mesher, export; build/bench/surface.json), and the volumes' (the fog
# at 256 to 1024, the level set at 512 to 2048; build/bench/volume.json); last the mesher
# beside VTK's Flying Edges on the same field (build/bench/flyingedges.json,
# its table printed by bench/flyingedges_table.py). Extra arguments go to every
# benchmark program, such as --benchmark_filter=julia.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
export LIBGL_ALWAYS_SOFTWARE=1

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLDSCOPE_BENCHMARKS=ON
cmake --build build/bench -j"$(nproc)" --target sampling_bench viewer_bench \
  export_bench surface_bench volume_bench fielddump
median=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
# The rows' repetitions are interleaved at random, so that a drift in the
# machine's speed (other virtual machines on the same host) falls on all of
# them alike and the ratios stay fair.
interleaved=(--benchmark_enable_random_interleaving=true --benchmark_out_format=json)
build/bench/bench/sampling_bench "${median[@]}" "${interleaved[@]}" \
  --benchmark_out=build/bench/sampling.json "$@"
# One thread on one core of its own: the single-threaded ratios, of iterate
# and of the field, and beside them the processor's costs that give each its
# ceiling (the limit and latency rows).
core=$(($(nproc) > 2 ? 2 : 0))
taskset -c "$core" build/bench/bench/sampling_bench "${median[@]}" "${interleaved[@]}" \
  --benchmark_filter='^(sample|field)/(startup|julia|deep)/(plain(/|$)|[a-z0-9]+/1(/warm/|$))|^(limit|latency)/' \
  --benchmark_out=build/bench/sampling-1core.json "$@"
build/bench/bench/viewer_bench "${median[@]}" "$@"
# The no-op driver must be chosen before the GL context is made: a process of
# its own. It skips rasterising, so only the frame's processor time is left.
GALLIUM_NOOP=1 build/bench/bench/viewer_bench "${median[@]}" \
  --benchmark_filter=frame_draw_screen/points/startup "$@"
build/bench/bench/export_bench "${median[@]}" "$@"
# The surface at grids of 256 to 2048: the field, the mesher and the export
# side by side, their repetitions interleaved. (The mesher alone, and the
# rows at 64, run below, beside Flying Edges.)
build/bench/bench/surface_bench "${median[@]}" "${interleaved[@]}" \
  --benchmark_filter='-/(meshing|formatted|64)/' --benchmark_out=build/bench/surface.json "$@"
# The volumes: the fog at grids of 256 to 1024 and the level set at 512 to
# 2048, their repetitions interleaved.
build/bench/bench/volume_bench "${median[@]}" "${interleaved[@]}" \
  --benchmark_out=build/bench/volume.json "$@"
# The mesher and Flying Edges on the same field at 512 and 1024, on every
# processor and on two, the runs of both sides interleaved; medians of five.
/usr/bin/python3 bench/flyingedges.py build/bench/bench build/bench/flyingedges.json
/usr/bin/python3 bench/flyingedges_table.py build/bench/flyingedges.json
