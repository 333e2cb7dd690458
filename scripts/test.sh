#!/usr/bin/env bash
# Builds everything and runs every test, then the reliability gates: the suite
# again under sanitizers, static analysis and valgrind. Each test program that
# needs X starts its own private Xvfb on a free display and stops it when it ends.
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

# ---- 64-bit ARM: everything cross-built, warnings as errors, and the tests
# that need no display and sample little run under qemu-aarch64. There the
# compilers like to fuse multiply-adds: the plain sampling path must still
# give the records of plain double-precision arithmetic. (The command and
# soak tests sample the start-up cloud hundreds of times: minutes emulated.)
scripts/deps.sh arm64
cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLDSCOPE_WERROR=ON -DFOLDSCOPE_BENCHMARKS=ON
cmake --build build/arm64 -j"$jobs"
ctest --test-dir build/arm64 --output-on-failure -j"$jobs" \
  -R '^(fractal_test|sampler_oracle_test|palette_test)$'

# ---- sanitizers: the whole suite again under ASan and UBSan, each program
# stopping at its first report. Mesa's driver is unloaded when a display
# closes, which leaves its own leaks nameless; preloaded, it stays, and
# tests/lsan.supp names it (the sanitizer runtime then is not first in line).
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLDSCOPE_SANITIZE=ON
cmake --build build/asan -j"$jobs"
LD_PRELOAD=/usr/lib/$(gcc -print-multiarch)/dri/swrast_dri.so \
  ASAN_OPTIONS=halt_on_error=1:verify_asan_link_order=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

# ---- static analysis: clang-tidy (.clang-tidy) and cppcheck; any finding fails.
# cppcheck's useStlAlgorithm is off: it asks for std::transform or
# std::accumulate in place of three-line loops that read as plainly.
run-clang-tidy -p build/test -quiet -j"$jobs" "$PWD/(viewer|demo|tests|bench)/" \
  >build/test/clang-tidy.log 2>&1 || { sed 's/\x1b\[[0-9;]*m//g' build/test/clang-tidy.log; exit 1; }
cppcheck --project=build/test/compile_commands.json --quiet --error-exitcode=1 -j"$jobs" \
  --enable=warning,style,performance,portability --library=googletest,opengl,posix \
  --inline-suppr --suppress=useStlAlgorithm

# ---- valgrind: the unit tests that need no display, under memcheck.
printf '%s\n' fractal_test palette_test commands_test |
  xargs -P"$jobs" -I{} valgrind -q --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite build/test/tests/{} --gtest_brief=1
