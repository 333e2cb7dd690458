#!/usr/bin/env bash
# Builds the viewer and starts it on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFOLDSCOPE_TESTS=OFF
cmake --build build/release -j"$(nproc)" --target foldscope
exec build/release/foldscope
