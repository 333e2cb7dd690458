#!/usr/bin/env bash
# Prints the sampling tables of docs/performance.md, in Markdown, from the
# JSON that scripts/bench.sh leaves in build/bench:
#   bench/tables.sh [build/bench/sampling.json [build/bench/sampling-1core.json]]
set -euo pipefail
cd "$(dirname "$0")/.."
all=${1:-build/bench/sampling.json}
one=${2:-build/bench/sampling-1core.json}

# Every median as "name milliseconds", the name without its suffixes.
medians() {
  awk -F'"' '
    /"name":/ { name = $4 }
    /"real_time":/ && name ~ /_median$/ {
      unit = 1
      sub(/\/iterations:[0-9]+/, "", name); sub(/(\/manual_time)?_median$/, "", name)
      split($0, v, ":"); gsub(/[ ,]/, "", v[2]); t = v[2] }
    /"time_unit":/ && t != "" {
      u = $4; print name, (u == "us" ? t / 1000 : u == "ns" ? t / 1e6 : t); t = "" }' "$1"
}

echo "One thread on one core (taskset), ms and ratio to the plain loop:"
echo
medians "$one" | awk '
  { split($1, p, "/"); if (p[3] == "plain") plain[p[2]] = $2; else at[p[2], p[3]] = $2 }
  END {
    print "| region | plain | sse2 | avx2 | avx2fma | avx512 |"
    print "|---|---|---|---|---|---|"
    split("startup julia deep", region, " "); split("sse2 avx2 avx2fma avx512", path, " ")
    for (r = 1; r <= 3; r++) {
      line = sprintf("| %s | %.1f ms |", region[r], plain[region[r]])
      for (q = 1; q <= 4; q++) {
        t = at[region[r], path[q]]
        line = line sprintf(" %.1f ms (%.1fx) |", t, plain[region[r]] / t)
      }
      print line
    }
  }'
echo
echo "Ratio to the plain loop by thread count, warm (back to back) / cold (after 100 ms of rest):"
medians "$all" | awk '
  $1 ~ /^sample\// { split($1, p, "/"); if (p[3] == "plain") plain[p[2]] = $2; else at[p[2], p[3], p[4], p[5]] = $2 }
  $1 ~ /^wake\// { split($1, p, "/"); wake[p[2], p[3]] = $2 }
  END {
    split("startup julia deep", region, " "); split("sse2 avx2 avx2fma avx512", path, " ")
    split("1 2 4 8 all", n, " ")
    for (r = 1; r <= 3; r++) {
      printf "\n%s (plain loop %.1f ms):\n\n", region[r], plain[region[r]]
      print "| path | 1 | 2 | 4 | 8 | all |"
      print "|---|---|---|---|---|---|"
      for (q = 1; q <= 4; q++) {
        line = "| " path[q] " |"
        for (i = 1; i <= 5; i++) {
          w = at[region[r], path[q], n[i], "warm"]; c = at[region[r], path[q], n[i], "cold"]
          cell = sprintf(" %.1f", plain[region[r]] / w)
          if (c != "") cell = cell sprintf(" / %.1f", plain[region[r]] / c)
          line = line cell " |"
        }
        print line
      }
    }
    print "\nTime from a call until its last thread has started, warm / cold:\n"
    print "| threads | 1 | 2 | 4 | 8 | all |"
    print "|---|---|---|---|---|---|"
    line = "| wake-up |"
    for (i = 1; i <= 5; i++)
      line = line sprintf(" %.3f / %.3f ms |", wake[n[i], "warm"], wake[n[i], "cold"])
    print line
    print "\nGrid sizes (start-up region), all threads, warm:\n"
    print "| grid | plain | sse2 | avx2 | avx2fma | avx512 |"
    print "|---|---|---|---|---|---|"
    split("grid48 startup grid192 grid320", g, " "); split("48 96 192 320", size, " ")
    for (k = 1; k <= 4; k++) {
      line = sprintf("| %s | %.1f ms |", size[k], plain[g[k]])
      for (q = 1; q <= 4; q++) {
        t = at[g[k], path[q], "all", "warm"]
        line = line sprintf(" %.2f ms (%.0fx) |", t, plain[g[k]] / t)
      }
      print line
    }
  }'
