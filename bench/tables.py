#!/usr/bin/python3
"""Prints the sampling tables of docs/performance.md, in Markdown, from the
JSON that scripts/bench.sh leaves in build/bench:
    bench/tables.py [build/bench/sampling.json [build/bench/sampling-1core.json]]
"""

import sys

from benchjson import counters, lanepaths, medians, processor, rows, timesof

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


def limitsets(counts):
    """The instruction sets whose registers the limit rows measured."""
    return [n.split("/")[2] for n in counts if n.startswith("limit/sqrt/")]


def limitset(path, counts):
    """The instruction set whose limit rows measure a path's registers: the
    longest one whose name begins the path's (avx2 for avx2whole)."""
    sets = limitsets(counts)
    return max((s for s in sets if path.startswith(s)), key=len, default=None)


def ceilingms(counts, region, path, field):
    """The fastest the path could sample the region on one core, in ms: every
    lane at work on the path's own common path, the band's square roots and
    divisions (and, for the field, each point's distance) packed on the
    divider beside it, and the records written at the memory's speed."""
    name = f"field/{region}/{path}/1" if field else f"sample/{region}/{path}/1/warm"
    common = counts.get(f"limit/{'commonfield' if field else 'common'}/{path}")
    isa = limitset(path, counts)
    if name not in counts or not common or not isa:
        return None
    n, band, points = (counts[name][k] for k in ("orbit_iterations", "band_iterations", "points"))
    root, quotient = (counts[f"limit/{k}/{isa}"]["per_lane"] for k in ("sqrt", "div"))
    if field:
        divider = band * (root + 4 * quotient) + points * (root + quotient)
        rest = 0
    else:
        divider = band * (root + 3 * quotient)
        rest = points * counts["limit/records"]["per_record"]
    return (max(n * common["per_iteration"], divider) + rest) * 1e3


def ceilings(times, counts, paths):
    lines = ["", "One core: speed-up over the plain loop, the ceiling that the processor's "
             "costs (limit rows) imply, and the fraction reached, for iterate and the field:", ""]
    lines += header("region", ["path", "iterate", "ceiling", "reached", "field", "ceiling",
                               "reached"])
    for r in measured(times, REGIONS):
        for p in paths:
            cells = [r, p]
            for field, name, plain in [(False, f"sample/{r}/{p}/1/warm", f"sample/{r}/plain"),
                                       (True, f"field/{r}/{p}/1", f"field/{r}/plain")]:
                best = ceilingms(counts, r, p, field)
                if name not in times or plain not in times or not best:
                    cells += ["-"] * 3
                    continue
                speedup, ceiling = times[plain] / times[name], times[plain] / best
                cells += [f"{speedup:.1f}x", f"{ceiling:.1f}x", f"{speedup / ceiling:.0%}"]
            lines.append(row(cells))
    return lines


def processorcosts(counts):
    lines = ["", "The processor's costs: per lane of each register width, independent chains "
             "side by side; per step of one chain; each path's common path per lane-iteration:",
             ""]
    sets = limitsets(counts)
    lines += header("registers", ["sqrt", "div", "mul + add", "sqrt chain", "div chain",
                                  "mul + add chain"])
    for s in sets:
        cells = [s]
        for kind, counter in [("limit", "per_lane"), ("latency", "per_step")]:
            for what in ("sqrt", "div", "fp"):
                c = counts.get(f"{kind}/{what}/{s}")
                cells.append(f"{c[counter] * 1e9:.2f} ns" if c else "-")
        lines.append(row(cells))
    commons = [(n.split("/")[2], c["per_iteration"]) for n, c in counts.items()
               if n.startswith("limit/common/")]
    if commons:
        lines += ["", "Common path (no lane in the band, every lane at work), per lane-iteration: "
                  + ", ".join(f"{p} {t * 1e9:.2f} ns" for p, t in commons)]
    if "limit/records" in counts:
        lines.append(f"A record written: {counts['limit/records']['per_record'] * 1e9:.2f} ns.")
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
    _, onerows = rows(one)
    onetimes, onecounts = timesof(onerows), counters(onerows)
    # The paths this processor ran: a path it lacks has no column.
    paths = [p for p in lanepaths(context) if any(n.split("/")[2:3] == [p] for n in times)]
    lines = [f"Measured on {processor(context)}.", ""]
    lines += onecore(onetimes, paths) + ceilings(onetimes, onecounts, paths)
    lines += processorcosts(onecounts) + [""] + bythreads(times, paths)
    lines += wakeup(times) + gridsizes(times, paths)
    print("\n".join(lines))


main()
