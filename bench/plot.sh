#!/usr/bin/env bash
# Draws the sampling time of each path against the grid size, on logarithmic
# axes, from the JSON that scripts/bench.sh leaves in build/bench:
#   bench/plot.sh [build/bench/sampling.json [docs/sampling.png]]
# Needs ImageMagick's convert (scripts/deps.sh test installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
in=${1:-build/bench/sampling.json}
out=${2:-docs/sampling.png}

# "sample/<region>/<path>_median" and its real time in ms, one per line:
# grid size, path, milliseconds. The start-up region is the 96 grid.
points=$(awk -F'"' '
  /"name":/ { name = $4 }
  /"real_time":/ && name ~ /^sample\/(grid[0-9]+|startup)\/[a-z0-9]+_median$/ {
    split(name, part, "/"); sub(/_median$/, "", part[3])
    n = part[2] == "startup" ? 96 : substr(part[2], 5)
    split($0, v, ":"); gsub(/[ ,]/, "", v[2])
    print n, part[3], v[2] }' "$in")
[ -n "$points" ] || { echo "plot.sh: no sampling medians in $in" >&2; exit 1; }
points=$(echo "$points" | sort -n)

# Plot area and axes: x from grid 40 to 400, y from 1 ms to 10 s.
draw=$(echo "$points" | awk '
  function px(n) { return 70 + 520 * log(n / 40) / log(10) }
  function py(ms) { return 330 - 280 * log(ms) / log(10000) }
  BEGIN { colour["plain"] = "gray40"; colour["sse2"] = "royalblue"; colour["avx2"] = "darkorange" }
  { line[$2] = line[$2] sprintf(" %.1f,%.1f", px($1), py($3)); dot[$2] = dot[$2] " " px($1) "," py($3) }
  END {
    print "stroke black fill none line 70,330 590,330 line 70,50 70,330"
    split("48 96 192 320", grid, " ")
    for (i = 1; i <= 4; i++) {
      x = px(grid[i]); print "stroke black line " x ",330 " x ",335"
      print "stroke none fill black text " x - 10 ",350 \"" grid[i] "\""
    }
    split("1 10 100 1000 10000", ms, " "); split("1 ms|10 ms|100 ms|1 s|10 s", label, "|")
    for (i = 1; i <= 5; i++) {
      y = py(ms[i]); print "stroke gray85 line 70," y " 590," y
      print "stroke none fill black text 18," y + 4 " \"" label[i] "\""
    }
    print "stroke none fill black text 230,380 \"grid size on every axis (start-up region)\""
    split("plain sse2 avx2", order, " ")
    for (o = 1; o <= 3; o++) {
      p = order[o]
      if (!(p in line)) continue
      print "stroke " colour[p] " stroke-width 2 fill none polyline" line[p]
      split(dot[p], d, " ")
      for (i in d) { split(d[i], xy, ","); print "fill " colour[p] " stroke none circle " xy[1] "," xy[2] " " xy[1] + 3 "," xy[2] }
      y = 50 + 20 * o
      print "stroke " colour[p] " stroke-width 2 line 100," y " 130," y
      print "stroke none fill black text 138," y + 4 " \"" p "\""
    }
  }')
convert -size 620x400 xc:white -pointsize 13 -draw "$draw" "PNG8:$out"
echo "wrote $out"
