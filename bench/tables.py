#!/usr/bin/python3
"""Prints the sampling tables of docs/performance.md, in Markdown, from the
JSON that scripts/bench.sh leaves in build/bench:
    bench/tables.py [build/bench/sampling.json [build/bench/sampling-1core.json]]
"""

import sys

from benchjson import lanepaths, medians, processor

REGIONS = ["startup", "julia", "deep"]
THREADS = ["1", "2", "4", "8", "all"]
GRIDS = [("grid48", 48), ("startup", 96), ("grid192", 192), ("grid320", 320)]


def row(cells):
    return "| " + " | ".join(cells) + " |"


def header(first, columns):
    return [row([first] + columns), row(["---"] * (len(columns) + 1))]


def measured(times, regions):
    """The regions whose plain loop the run measured (a filtered run may
    leave some out)."""
    return [r for r in regions if f"sample/{r}/plain" in times]


def ratio(plain, t, digits=1):
    return f"{plain / t:.{digits}f}" if t else "-"


def onecore(times, paths):
    lines = ["One thread on one core (taskset), ms and ratio to the plain loop:", ""]
    lines += header("region", ["plain"] + paths)
    for r in measured(times, REGIONS):
        plain = times[f"sample/{r}/plain"]
        cells = [r, f"{plain:.1f} ms"]
        for p in paths:
            t = times.get(f"sample/{r}/{p}/1/warm")
            cells.append(f"{t:.1f} ms ({plain / t:.1f}x)" if t else "-")
        lines.append(row(cells))
    return lines


def bythreads(times, paths):
    lines = ["Ratio to the plain loop by thread count, warm (back to back) / cold "
             "(after 100 ms of rest):"]
    for r in measured(times, REGIONS):
        plain = times[f"sample/{r}/plain"]
        lines += ["", f"{r} (plain loop {plain:.1f} ms):", ""]
        lines += header("path", THREADS)
        for p in paths:
            cells = [p]
            for n in THREADS:
                cell = ratio(plain, times.get(f"sample/{r}/{p}/{n}/warm"))
                cold = times.get(f"sample/{r}/{p}/{n}/cold")
                cells.append(cell + (f" / {plain / cold:.1f}" if cold else ""))
            lines.append(row(cells))
    return lines


def wakeup(times):
    lines = ["", "Time from a call until its last thread has started, warm / cold:", ""]
    lines += header("threads", THREADS)
    cells = ["wake-up"]
    for n in THREADS:
        warm, cold = times.get(f"wake/{n}/warm"), times.get(f"wake/{n}/cold")
        cells.append(f"{warm:.3f} / {cold:.3f} ms" if warm and cold else "-")
    lines.append(row(cells))
    return lines


def gridsizes(times, paths):
    lines = ["", "Grid sizes (start-up region), all threads, warm:", ""]
    lines += header("grid", ["plain"] + paths)
    for name, size in GRIDS:
        if name not in measured(times, [name]):
            continue
        plain = times[f"sample/{name}/plain"]
        cells = [str(size), f"{plain:.1f} ms"]
        for p in paths:
            t = times.get(f"sample/{name}/{p}/all/warm")
            cells.append(f"{t:.2f} ms ({plain / t:.0f}x)" if t else "-")
        lines.append(row(cells))
    return lines


def main():
    allthreads = sys.argv[1] if len(sys.argv) > 1 else "build/bench/sampling.json"
    one = sys.argv[2] if len(sys.argv) > 2 else "build/bench/sampling-1core.json"
    context, times = medians(allthreads)
    _, onetimes = medians(one)
    # The paths this processor ran: a path it lacks has no column.
    paths = [p for p in lanepaths(context) if any(n.split("/")[2:3] == [p] for n in times)]
    lines = [f"Measured on {processor(context)}.", ""]
    lines += onecore(onetimes, paths) + [""] + bythreads(times, paths)
    lines += wakeup(times) + gridsizes(times, paths)
    print("\n".join(lines))


main()
