#!/usr/bin/env bash
# Makes the README's pictures, docs/*.png: runs the real viewer and demo on a
# private Xvfb with Mesa's software rasteriser, drives them with xdrive and
# converts the window pictures to PNG, renders two surfaces that the
# exporter writes with f3d on the same server, and volumes and zoomed regions
# with Blender's Cycles on the processor, through the Blender add-on. Nothing spins or cycles colours, every
# picture starts from a fresh program and Cycles' seed and samples are
# fixed, so running it again gives the same files.
#   scripts/pictures.sh [BUILD_DIR]    (default build/pictures)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
build=${1:-build/pictures}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target foldscope main xdrive foldscope-export
xdrive=$build/tools/xdrive

tmp=$(mktemp -d)
# Xvfb writes its display number once it accepts connections. Its root is
# black (-br).
coproc xvfb { exec Xvfb -displayfd 1 -screen 0 1024x768x24 -br -nolisten tcp 2>"$tmp/xvfb.log"; }
trap 'kill "$xvfb_PID" 2>/dev/null; rm -rf "$tmp"' EXIT
read -r number <&"${xvfb[0]}" || { cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=:$number LIBGL_ALWAYS_SOFTWARE=1

# repeat N STEP...: the xdrive steps repeated N times.
repeat() {
  local n=$1 i
  shift
  for ((i = 0; i < n; i++)); do echo "$@"; done
}

# picture NAME PROGRAM TITLE STEP...: runs PROGRAM under xdrive, which waits
# for its first picture and drives its window titled TITLE with the steps;
# they end once the window shows what is wanted. Its picture then is
# docs/NAME.png, and the program must end on Escape.
picture() {
  local name=$1 program=$2 title=$3
  shift 3
  "$xdrive" "$build/$program" "$title" drawn 1 "$@" shot "$tmp/now.ppm" key Escape ended
  convert "$tmp/now.ppm" -strip "docs/$name.png"
  echo "docs/$name.png"
}

mkdir -p docs
viewer=(foldscope "OpenGL Animation")
# The viewer asks for its window's size at the start of every frame: by the
# third frame that the server shows after the last key, every key has been
# handled, and the fourth is not one that compiled a display list (compiling
# can draw a colour step away from the replays).
handled=(frames 4)
picture viewer-startup "${viewer[@]}" "${handled[@]}"
# The menu icon at the sizes menus use: the start-up cloud in its frame box,
# which is all of that picture that is not black.
for size in 16 22 24 32 48 64 128 256; do
  icon=packaging/icons/${size}x$size/apps/foldscope.png
  mkdir -p "$(dirname "$icon")"
  convert docs/viewer-startup.png -trim +repage -resize "${size}x$size" -strip "$icon"
  echo "$icon"
done
picture viewer-transparent "${viewer[@]}" key a "${handled[@]}"
picture viewer-julia "${viewer[@]}" key j $(repeat 26 key F1) $(repeat 6 key o) "${handled[@]}"
# A thin cloud (lowcut 12, small points), so that the selection box shows.
selection=($(repeat 13 key F1) $(repeat 5 key o) $(repeat 6 key Page_Up)
           $(repeat 10 key Right) $(repeat 10 key Up) $(repeat 10 key Home))
picture viewer-selection "${viewer[@]}" "${selection[@]}" "${handled[@]}"
picture viewer-zoomed "${viewer[@]}" "${selection[@]}" key Return "${handled[@]}"
picture viewer-cubes "${viewer[@]}" $(repeat 11 key F1) key r "${handled[@]}"
# The demo draws only when something happened. Its first picture is drawn
# while its display list compiles and can be a colour step away from every
# later one; so docs/demo.png is a replay: button 4 redraws without turning.
# Each press of button 1 turns the model and draws one picture.
picture demo main main button 4 drawn 2
picture demo-turned main main button 1 drawn 2 button 1 drawn 3 button 1 drawn 4
# A surface: the part of the start-up solid (orbits that escape after
# iteration 8, or never) that holds together, as f3d renders it offscreen
# with the vertices' colours, seen from above one corner.
"$build/foldscope-export" -q --surface 8 -n 200 --parts 1 -o "$tmp/surface.ply"
f3d "$tmp/surface.ply" --scalars --comp=-2 --resolution=640,480 --camera-azimuth-angle=30 \
  --camera-elevation-angle=25 --quiet --output="$tmp/surface.png"
convert "$tmp/surface.png" -strip docs/surface.png
echo docs/surface.png
# The julia solid (escapes after iteration 9, or never), whose colours are
# the palette's entries of the orbits just outside it.
"$build/foldscope-export" -q --surface 9 --julia -n 90 --parts 1 -o "$tmp/julia.ply"
f3d "$tmp/julia.ply" --scalars --comp=-2 --resolution=640,480 --camera-azimuth-angle=30 \
  --camera-elevation-angle=25 --quiet --output="$tmp/julia.png"
convert "$tmp/julia.png" -strip docs/surface-julia.png
echo docs/surface-julia.png
# The volumes and the zoomed regions, rendered by Cycles through the Blender
# add-on's render entry, each with a fixed seed and count of samples. The
# render's own metadata (its time) is stripped.
render() { blender -b --factory-startup --python-exit-code 1 -P blender/io_foldscope/render.py -- "$@" >/dev/null; }
# flat PICTURE BACKGROUND: the render of PICTURE flattened onto BACKGROUND, as docs/PICTURE.png.
flat() {
  convert "$tmp/$1.png" -background "$2" -flatten -strip "docs/$1.png"
  echo "docs/$1.png"
}
# A fog of the start-up cloud's orbits that escape after iteration 5 and
# before 11, coloured from escape through the ramp over 6 to 10 and glowing.
"$build/foldscope-export" -q -n 200 --lowcut 5 --highcut 11 -o "$tmp/fog.vdb"
render "$tmp/fog.vdb" "$tmp/volume-fog.png" --samples 16 --density 0.5 --glow 2
flat volume-fog black
# The julia solid's level set, meshed by Volume to Mesh.
"$build/foldscope-export" -q --surface 12 --julia -n 200 -o "$tmp/solid.vdb"
render "$tmp/solid.vdb" "$tmp/volume-levelset.png" --samples 16
flat volume-levelset white
# The top face's carpet: the solid that escapes after 9 or never as a
# surface, and a fog of the escapes 7 to 9 glowing in its wells.
top=(--min -0.4 -0.4 1.6 --max 0.4 0.4 2.1)
"$build/foldscope-export" -q --surface 9 -n 256 "${top[@]}" -o "$tmp/carpet.ply"
"$build/foldscope-export" -q -n 256 "${top[@]}" --lowcut 6 --highcut 10 -o "$tmp/wells.vdb"
render "$tmp/carpet.ply" "$tmp/wells.vdb" "$tmp/carpet.png" --samples 32 --elevation 55 \
  --density 0.3 --glow 1.5
flat carpet black
