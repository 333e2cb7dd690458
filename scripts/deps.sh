#!/usr/bin/env bash
# Installs the Debian packages that are missing for building and running the
# viewer (deps.sh run) or for building and passing the tests (deps.sh test).
set -euo pipefail

run=(g++ cmake make libx11-dev libgl-dev libglu1-mesa-dev libglx-mesa0 libgl1-mesa-dri)
test=("${run[@]}" xvfb libxtst-dev libgtest-dev libbenchmark-dev clang-tidy cppcheck valgrind
      imagemagick fonts-dejavu-core)

case "${1:-}" in
  run) wanted=("${run[@]}") ;;
  test) wanted=("${test[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
