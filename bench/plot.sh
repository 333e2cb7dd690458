#!/usr/bin/env bash
# Draws two plots from the JSON that scripts/bench.sh leaves in build/bench:
# the sampling time of each path (all threads, warm) against the grid size,
# on logarithmic axes, and the speed-up over the plain loop of each path
# against the thread count, warm and after a rest, at start-up and in julia
# mode.
#   bench/plot.sh [build/bench/sampling.json [docs/sampling.png [docs/threads.png]]]
# Needs ImageMagick's convert and the DejaVu fonts (scripts/deps.sh test installs
# both).
set -euo pipefail
cd "$(dirname "$0")/.."
in=${1:-build/bench/sampling.json}
out=${2:-docs/sampling.png}
threadsout=${3:-docs/threads.png}

# Every median, one per line: region, path, threads (1 for the plain loop, 0
# for all), warm or cold, milliseconds; and the processors, as "cpus N".
rows=$(awk -F'"' '
  /"num_cpus":/ { split($0, v, ":"); gsub(/[ ,]/, "", v[2]); print "cpus", v[2] }
  /"name":/ { name = $4 }
  /"real_time":/ && name ~ /^sample\/.*_median$/ {
    sub(/\/iterations:[0-9]+/, "", name); sub(/\/manual_time_median$/, "", name)
    n = split(name, part, "/")
    threads = n == 3 ? 1 : (part[4] == "all" ? 0 : part[4]); state = n == 3 ? "warm" : part[5]
    split($0, v, ":"); gsub(/[ ,]/, "", v[2])
    print part[2], part[3], threads, state, v[2] }' "$in")
grep -qv '^cpus' <<<"$rows" || { echo "plot.sh: no sampling medians in $in" >&2; exit 1; }
colours='BEGIN { colour["plain"] = "gray40"; colour["sse2"] = "royalblue"; colour["avx2"] = "darkorange"
                 colour["avx2fma"] = "firebrick"; colour["avx512"] = "forestgreen"
                 split("plain sse2 avx2 avx2fma avx512", order, " ") }'

# Time against grid size: x from grid 40 to 400, y from 1 ms to 10 s. The
# start-up region is the 96 grid.
draw=$(awk "$colours"'
  function px(n) { return 70 + 520 * log(n / 40) / log(10) }
  function py(ms) { return 330 - 280 * log(ms) / log(10000) }
  ($1 ~ /^grid[0-9]+$/ || $1 == "startup") && ($3 == 0 || $2 == "plain") && $4 == "warm" {
    n = $1 == "startup" ? 96 : substr($1, 5); at[$2, n] = $5; seen[$2] = 1 }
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
    print "stroke none fill black text 150,380 \"grid size on every axis (start-up region; lane paths on all threads)\""
    for (o = 1; o <= 5; o++) {
      p = order[o]
      if (!(p in seen)) continue
      line = ""
      for (i = 1; i <= 4; i++) if ((p, grid[i]) in at) {
        x = px(grid[i]); y = py(at[p, grid[i]]); line = line sprintf(" %.1f,%.1f", x, y)
        print "fill " colour[p] " stroke none circle " x "," y " " x + 3 "," y
      }
      print "stroke " colour[p] " stroke-width 2 fill none polyline" line
      y = 50 + 20 * o
      print "stroke " colour[p] " stroke-width 2 line 100," y " 130," y
      print "stroke none fill black text 138," y + 4 " \"" p "\""
    }
  }' <<<"$rows")
convert -size 620x400 xc:white -font DejaVu-Sans -pointsize 13 -draw "$draw" "PNG8:$out"
echo "wrote $out"

# Speed-up against threads, one panel per region: x the thread counts 1, 2,
# 4, 8 and all on a logarithmic axis, y the plain loop's time over the path's.
draw=$(awk "$colours"'
  function px(t) { return left + 40 + 230 * log(t) / log(cpus) }
  function py(s) { return 340 - 280 * s / top }
  $1 == "cpus" { cpus = $2; next }
  ($1 == "startup" || $1 == "julia") && $2 == "plain" { plain[$1] = $5; next }
  $1 == "startup" || $1 == "julia" { at[$1, $2, $3 ? $3 : "all", $4] = $5; seen[$2] = 1 }
  END {
    top = 10; for (k in at) { split(k, f, SUBSEP); s = plain[f[1]] / at[k]; if (s > top) top = s }
    top = 10 * int(top / 10 + 1)
    split("startup julia", region, " "); split("start-up|julia", title, "|")
    split("1 2 4 8 all", counts, " ")
    for (r = 1; r <= 2; r++) {
      left = (r - 1) * 320
      print "stroke black fill none line " left + 40 ",340 " left + 280 ",340 line " left + 40 ",60 " left + 40 ",340"
      print "stroke none fill black text " left + 130 ",40 \"" title[r] "\""
      for (i = 1; i <= 5; i++) {
        t = counts[i] == "all" ? cpus : counts[i]; x = px(t)
        print "stroke black line " x ",340 " x ",345"
        print "stroke none fill black text " x - 6 ",360 \"" (counts[i] == "all" ? cpus : t) "\""
      }
      for (s = 0; s <= top; s += top / 5) {
        y = py(s); print "stroke gray85 line " left + 40 "," y " " left + 280 "," y
        print "stroke none fill black text " left + 8 "," y + 4 " \"" s "x\""
      }
      for (o = 2; o <= 5; o++) {
        p = order[o]
        if (!(p in seen)) continue
        for (c = 1; c <= 2; c++) {
          state = c == 1 ? "warm" : "cold"; line = ""
          for (i = 1; i <= 5; i++) {
            k = region[r] SUBSEP p SUBSEP counts[i] SUBSEP state
            if (!(k in at)) continue
            t = counts[i] == "all" ? cpus : counts[i]
            line = line sprintf(" %.1f,%.1f", px(t), py(plain[region[r]] / at[k]))
          }
          if (line == "") continue
          dash = c == 1 ? "" : " stroke-dasharray 6 4"
          print "push graphic-context stroke " colour[p] " stroke-width 2" dash " fill none polyline" line " pop graphic-context"
        }
      }
    }
    print "stroke none fill black text 200,385 \"threads (solid: warm, dashed: after 100 ms of rest)\""
    for (o = 2; o <= 5; o++) {
      p = order[o]; x = 60 + 130 * (o - 2)
      print "stroke " colour[p] " stroke-width 2 line " x ",405 " x + 30 ",405"
      print "stroke none fill black text " x + 36 ",409 \"" p "\""
    }
  }' <<<"$rows")
convert -size 640x420 xc:white -font DejaVu-Sans -pointsize 13 -draw "$draw" "PNG8:$threadsout"
echo "wrote $threadsout"
