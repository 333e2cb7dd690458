#!/usr/bin/env bash
# Installs the Debian packages that are missing for building and running the
# viewer (deps.sh run), for making its Debian package (deps.sh package), for
# building and passing the tests (deps.sh test), or for cross-building
# everything for 64-bit ARM and running its tests under emulation (deps.sh arm64).
set -euo pipefail

run=(g++ cmake make libx11-dev libxres-dev libgl-dev libglu1-mesa-dev libglx-mesa0
     libgl1-mesa-dri libcli11-dev libblosc-dev libimath-dev libjemalloc2)
# The package's dependencies are read from the programs by dpkg-shlibdeps,
# which cpack runs on the files that file(1) calls executables.
packaging=(dpkg-dev file)
package=("${run[@]}" "${packaging[@]}")
test=("${run[@]}" xvfb libxtst-dev libxdamage-dev libgtest-dev libbenchmark-dev clang-tidy cppcheck
      valgrind imagemagick python3-meshio python3-matplotlib)
# The package checked with Debian's tools, installed and its manual pages found.
test+=("${packaging[@]}" lintian desktop-file-utils man-db)
# The surface's checkers (Open3D, VTK, admesh) and its renderer for the pictures.
test+=(python3-open3d python3-vtk9 admesh f3d)
# The volumes' readers (OpenVDB's, with SciPy for the distances between
# meshes; its library for its own checks, tests/openvdb_check.cpp) and
# Blender, which renders them for the tests and the pictures.
test+=(python3-openvdb python3-scipy libopenvdb-dev blender)
# The arm64 builds of every library that the programs, tests and benchmarks
# link, installed beside the native ones.
arm64=(g++-aarch64-linux-gnu qemu-user libx11-dev:arm64 libxres-dev:arm64 libgl-dev:arm64
       libglu1-mesa-dev:arm64
       libxtst-dev:arm64 libxdamage-dev:arm64 libgtest-dev:arm64 libbenchmark-dev:arm64
       libblosc-dev:arm64 libjemalloc2:arm64)

case "${1:-}" in
  run) wanted=("${run[@]}") ;;
  package) wanted=("${package[@]}") ;;
  test) wanted=("${test[@]}") ;;
  arm64) wanted=("${arm64[@]}") ;;
  *) echo "usage: $0 run|package|test|arm64" >&2; exit 2 ;;
esac
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
if [ "$1" = arm64 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo[@]}" dpkg --add-architecture arm64
fi
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
