#!/usr/bin/env bash
# Makes the README's pictures, docs/*.png: runs the real viewer and demo on a
# private Xvfb with Mesa's software rasteriser, drives them with xdrive and
# converts the window pictures to PNG, renders three surfaces that the
# exporter writes with f3d on the same server, and volumes and zoomed regions,
# found in the viewer through foldscope-follow, with Blender's Cycles on the
# processor through the Blender add-on. Nothing spins or cycles colours,
# every picture starts from a fresh program and Cycles' seed and samples are
# fixed, so running it again gives the same files.
#   scripts/pictures.sh [BUILD_DIR]    (default build/pictures)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
build=${1:-build/pictures}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target foldscope foldscope-follow main xdrive foldscope-export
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
# The same surface coloured by its orbits' trap, the least |z|, through the
# exporter's ramp.
"$build/foldscope-export" -q --surface 8 -n 200 --parts 1 --colour-by trap -o "$tmp/trap.ply"
f3d "$tmp/trap.ply" --scalars --comp=-2 --resolution=640,480 --camera-azimuth-angle=30 \
  --camera-elevation-angle=25 --quiet --output="$tmp/trap.png"
convert "$tmp/trap.png" -strip docs/surface-trap.png
echo docs/surface-trap.png
# The julia solid (escapes after iteration 9, or never), whose colours are
# the palette's entries of the orbits just outside it.
"$build/foldscope-export" -q --surface 9 --julia -n 90 --parts 1 -o "$tmp/julia.ply"
f3d "$tmp/julia.ply" --scalars --comp=-2 --resolution=640,480 --camera-azimuth-angle=30 \
  --camera-elevation-angle=25 --quiet --output="$tmp/julia.png"
convert "$tmp/julia.png" -strip docs/surface-julia.png
echo docs/surface-julia.png
# The volumes and the zoomed regions: each place found in the viewer, started
# through foldscope-follow as a user starts it, and exported with the options
# of the follower's last line; rendered by Cycles through the Blender add-on's
# render entry, each with a fixed seed and count of samples, and kept as 256
# colours, which look the same and take a quarter of the room.
follower=$(realpath "$build/foldscope-follow")
# follow NAME STEP...: the viewer driven with the steps through the follower
# until it has handled them, then ended with Escape; the follower's last
# line, the options of the cloud on screen and of the selection apart by a
# tab, into $tmp/NAME.line. The follower's output is a file: xdrive keeps
# what the program it runs writes.
follow() {
  local name=$1
  shift
  printf '#!/bin/sh\nexec "%s" >"%s"\n' "$follower" "$tmp/$name.txt" >"$tmp/follow"
  chmod +x "$tmp/follow"
  "$xdrive" "$tmp/follow" "${viewer[1]}" drawn 1 "$@" "${handled[@]}" key Escape ended
  tail -n 1 "$tmp/$name.txt" >"$tmp/$name.line"
}
# cloud NAME, region NAME: the cloud on screen's options in the follower's
# last line, and its region and variant alone (a surface takes no window).
cloud() { cut -f1 "$tmp/$1.line"; }
region() { cloud "$1" | sed 's/ --lowcut.*//'; }
# render NAME FILE... -- OPTION...: the files rendered by the add-on into
# docs/NAME.png.
render() {
  local name=$1 files=()
  shift
  while [ "$1" != -- ]; do files+=("$1") && shift; done
  shift
  blender -b --factory-startup --python-exit-code 1 -P blender/io_foldscope/render.py -- \
    "${files[@]}" "$tmp/$name.png" "$@" >/dev/null
  convert "$tmp/$name.png" -alpha off -colors 256 -strip "docs/$name.png"
  echo "docs/$name.png"
}
export=$build/foldscope-export
# A fog that glows: the start-up cloud's orbits that escape after iteration 5
# and before 11 (F1 6 times, F4 244 times), coloured from escape through the
# ramp over 6 to 10.
follow fog $(repeat 6 key F1) $(repeat 244 key F4)
"$export" -q $(cloud fog) -n 200 -o "$tmp/fog.vdb"
render volume-fog "$tmp/fog.vdb" -- --samples 16 --density 3 --glow 6
# The escape-time slice: the start-up region (no key) cut to 8 planes about
# z = 0 on a 512 grid, each grid point's escape in colour, seen from above.
follow slice
read -ra start <<<"$(cloud slice)" # --min X Y Z --max X Y Z --lowcut L --highcut H
"$export" -q --min "${start[1]}" "${start[2]}" -0.0234375 --max "${start[5]}" "${start[6]}" 0.0234375 \
  "${start[@]:8}" -n 512 512 9 -o "$tmp/slice.vdb"
render escape-slice "$tmp/slice.vdb" -- --size 480x480 --samples 32 --elevation 90 --azimuth 0 --ramp 4 14
# The julia solid (j) that escapes after iteration 12 or never, as a level set
# meshed by Volume to Mesh.
follow julia key j
"$export" -q $(region julia) --surface 12 -n 200 -o "$tmp/solid.vdb"
render volume-levelset "$tmp/solid.vdb" -- --samples 16 --background white
# The top face's carpet: the window 6 to 10 (F1 7 times, F4 245 times), the
# box shrunk (Page Up 19 times) and moved to the top face (Home 30 times),
# and the zoom (Return). The solid that escapes after 9 or never as a
# surface, and a fog of the window's escapes, 7 to 9, glowing in its wells.
carpet=($(repeat 7 key F1) $(repeat 245 key F4) $(repeat 19 key Page_Up) $(repeat 30 key Home) key Return)
follow carpet "${carpet[@]}"
"$export" -q $(region carpet) --surface 9 -n 256 -o "$tmp/carpet.ply"
"$export" -q $(cloud carpet) -n 256 -o "$tmp/wells.vdb"
render carpet "$tmp/carpet.ply" "$tmp/wells.vdb" -- --samples 32 --elevation 55 --density 0.25 --glow 1.2
# Zoomed once more, to the tile in the middle well (Page Up 18 times, Home
# 12 times, Return): a copy of the carpet, far smaller.
follow copy "${carpet[@]}" $(repeat 18 key Page_Up) $(repeat 12 key Home) key Return
"$export" -q $(region copy) --surface 9 -n 256 -o "$tmp/copy.ply"
"$export" -q $(cloud copy) -n 256 -o "$tmp/copy.vdb"
render carpet-tile "$tmp/copy.ply" "$tmp/copy.vdb" -- --samples 32 --elevation 40 --density 0.05 --glow 0.5
# The lower half of the start-up region as a dense fog with its smooth
# count, whose cut face shows the escape's steps where its colour comes from
# escape and none where it comes from smooth, through the same ramp.
"$export" -q -n 200 --min -3 -3 -3 --max 3 3 0 --lowcut 2 --highcut 12 --attributes smooth \
  -o "$tmp/cut.vdb"
for grid in escape smooth; do
  render "volume-cut-$grid" "$tmp/cut.vdb" -- --samples 16 --colour-by "$grid" --ramp 2 9 --density 90 \
    --glow 3
done
