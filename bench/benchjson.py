"""Reads what Google Benchmark wrote with --benchmark_out: the medians of a
run by row name, and the run's context, for bench/tables.py and
bench/plot.py."""

import json
import re

# Milliseconds per unit of the benchmark's output.
MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def medians(path):
    """The run's context, and the median of every row that ran (its one time
    when it ran once), in milliseconds, by its name without the suffixes the
    library adds (/iterations:N, /manual_time)."""
    with open(path) as f:
        run = json.load(f)
    times, single = {}, {}
    for row in run["benchmarks"]:
        if row.get("error_occurred"):
            continue
        name = re.sub(r"/iterations:\d+|/manual_time", "", row["run_name"])
        ms = row["real_time"] * MS[row["time_unit"]]
        if row.get("aggregate_name") == "median":
            times[name] = ms
        elif row["run_type"] == "iteration":
            single[name] = ms
    # A run of one repetition has no medians: its rows stand for themselves.
    return run["context"], times or single


def lanepaths(context):
    """The lane paths of the sampler's registry, narrowest first (the
    registry lists them widest first, then the plain loop)."""
    return [p for p in reversed(context["sampling_paths"].split()) if p != "plain"]


def processor(context):
    """The processor the run was measured on, as the benchmark read it."""
    return f'{context["processor"]}, {context["num_cpus"]} processors'
