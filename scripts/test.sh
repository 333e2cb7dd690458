#!/usr/bin/env bash
# Builds everything and runs every test. Each test program that needs X starts
# its own private Xvfb on a free display and stops it when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
export LIBGL_ALWAYS_SOFTWARE=1
jobs=$(nproc)

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"
