#!/usr/bin/env bash
# Makes the README's pictures, docs/*.png: runs the real viewer and demo on a
# private Xvfb with Mesa's software rasteriser, drives them with xdrive and
# converts the window pictures to PNG. Nothing spins or cycles colours, and
# every picture starts from a fresh program, so running it again gives the
# same files.
#   scripts/pictures.sh [BUILD_DIR]    (default build/pictures)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
build=${1:-build/pictures}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target foldscope main xdrive
xdrive=$build/tests/xdrive

tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT
# Xvfb writes its display number once it accepts connections.
until [ -s "$tmp/display" ]; do
  kill -0 "$xvfb" 2>/dev/null || { cat "$tmp/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=:$(cat "$tmp/display") LIBGL_ALWAYS_SOFTWARE=1

# repeat N STEP...: the xdrive steps repeated N times.
repeat() {
  local n=$1 i
  shift
  for ((i = 0; i < n; i++)); do echo "$@"; done
}

# settle TITLE FILE: shoots the window until two pictures a second apart agree,
# so that every queued key, re-sampling and frame is done.
settle() {
  local try
  "$xdrive" "$1" shot "$2"
  for ((try = 0; try < 30; try++)); do
    "$xdrive" "$1" wait 1000 shot "$tmp/again.ppm"
    cmp -s "$2" "$tmp/again.ppm" && return
    mv "$tmp/again.ppm" "$2"
  done
  echo "pictures: the window titled $1 never held still" >&2
  exit 1
}

# picture NAME PROGRAM TITLE STEP...: starts PROGRAM, drives its window titled
# TITLE with the xdrive steps, writes docs/NAME.png and ends it with Escape.
picture() {
  local name=$1 program=$2 title=$3
  shift 3
  "$build/$program" >/dev/null &
  local pid=$!
  "$xdrive" "$title" wait 1000 "$@"
  settle "$title" "$tmp/$name.ppm"
  "$xdrive" "$title" key Escape
  wait "$pid"
  convert "$tmp/$name.ppm" -strip "docs/$name.png"
  echo "docs/$name.png"
}

# A key that re-samples, and the time to let that finish.
resample() { repeat "$1" key "$2" wait 300; }

mkdir -p docs
viewer=(foldscope "OpenGL Animation")
picture viewer-startup "${viewer[@]}"
picture viewer-transparent "${viewer[@]}" $(resample 1 a)
picture viewer-julia "${viewer[@]}" $(resample 1 j) $(resample 26 F1) $(repeat 6 key o)
# A thin cloud (lowcut 12, small points), so that the selection box shows.
selection=($(resample 13 F1) $(repeat 5 key o) $(repeat 6 key Page_Up)
           $(repeat 10 key Right) $(repeat 10 key Up) $(repeat 10 key Home))
picture viewer-selection "${viewer[@]}" "${selection[@]}"
picture viewer-zoomed "${viewer[@]}" "${selection[@]}" $(resample 1 Return)
picture viewer-cubes "${viewer[@]}" $(resample 11 F1) key r wait 2000
picture demo main main
picture demo-turned main main $(repeat 3 button 1)
