#!/usr/bin/python3
"""Draws two plots from the JSON that scripts/bench.sh leaves in build/bench:
the sampling time of each path (all threads, warm) against the grid size, on
logarithmic axes, and the speed-up over the plain loop of each lane path
against the thread count, warm and after a rest, at start-up and in julia
mode.
    bench/plot.py [build/bench/sampling.json [docs/sampling.png [docs/threads.png]]]
Needs matplotlib (python3-matplotlib).
"""

import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402 (after the backend is chosen)

from benchjson import lanepaths, medians, processor  # noqa: E402

GRIDS = [("grid48", 48), ("startup", 96), ("grid192", 192), ("grid320", 320)]
THREADS = ["1", "2", "4", "8", "all"]


def save(figure, path):
    # No software version or date in the file: the same data, the same bytes.
    figure.savefig(path, dpi=100, metadata={"Software": None})
    print(f"wrote {path}")


def bygrid(context, times, path):
    figure, axes = plt.subplots(figsize=(6.4, 4.2), layout="constrained")
    for p in ["plain"] + lanepaths(context):
        name = "sample/{}/plain" if p == "plain" else "sample/{}/" + p + "/all/warm"
        points = [(n, times[name.format(g)]) for g, n in GRIDS if name.format(g) in times]
        if points:
            axes.plot(*zip(*points), marker="o", label=p)
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xticks([n for _, n in GRIDS], [str(n) for _, n in GRIDS])
    axes.minorticks_off()
    axes.set_xlabel("grid size on every axis (start-up region)")
    axes.set_ylabel("time per sampling (ms)")
    axes.set_title(f"Sampling, lane paths on all threads\n{processor(context)}", fontsize=10)
    axes.grid(True, which="major", alpha=0.3)
    axes.legend()
    save(figure, path)


def bythreads(context, times, path):
    cpus = context["num_cpus"]
    counts = [int(n) if n != "all" else cpus for n in THREADS]
    figure, panels = plt.subplots(1, 2, figsize=(8.4, 4.2), sharey=True, layout="constrained")
    for axes, (region, title) in zip(panels, [("startup", "start-up"), ("julia", "julia")]):
        plain = times[f"sample/{region}/plain"]
        for k, p in enumerate(lanepaths(context)):
            colour = f"C{k + 1}"  # as in the other plot, where plain is C0
            for state, style in [("warm", "-"), ("cold", "--")]:
                points = [(c, plain / times[f"sample/{region}/{p}/{n}/{state}"])
                          for n, c in zip(THREADS, counts)
                          if f"sample/{region}/{p}/{n}/{state}" in times]
                if points:
                    axes.plot(*zip(*points), style, color=colour, marker="o", markersize=3,
                              label=f"{p}, {state}")
        axes.set_xscale("log")
        axes.set_xticks(counts, [str(c) for c in counts])
        axes.minorticks_off()
        axes.set_xlabel("threads")
        axes.set_title(title)
        axes.grid(True, alpha=0.3)
    panels[0].set_ylabel("speed-up over the plain loop")
    panels[1].legend(fontsize=8)
    figure.suptitle(f"warm: back to back; cold: after 100 ms of rest\n{processor(context)}",
                    fontsize=10)
    save(figure, path)


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else "build/bench/sampling.json"
    context, times = medians(source)
    bygrid(context, times, sys.argv[2] if len(sys.argv) > 2 else "docs/sampling.png")
    bythreads(context, times, sys.argv[3] if len(sys.argv) > 3 else "docs/threads.png")


main()
