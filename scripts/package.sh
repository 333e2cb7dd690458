#!/usr/bin/env bash
# Makes the Debian package, BUILD_DIR/foldscope_<version>_<architecture>.deb:
# builds the programs as they ship and packs, under /usr, what cmake --install
# installs, with the dependencies read from the programs' shared libraries.
#   scripts/package.sh [BUILD_DIR]    (default build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package
build=${1:-build/package}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLDSCOPE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/foldscope_*.deb # an older version's package
cpack --config "$build/CPackConfig.cmake" -B "$build"
