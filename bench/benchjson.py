"""Reads what Google Benchmark wrote with --benchmark_out: the medians of a
run by row name, and the run's context, for bench/tables.py and
bench/plot.py."""

import json
import re

# Milliseconds per unit of the benchmark's output.
MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


# What Google Benchmark writes of a row beside its counters.
FIELDS = {"name", "family_index", "per_family_instance_index", "run_name", "run_type",
          "repetitions", "repetition_index", "threads", "iterations", "real_time", "cpu_time",
          "time_unit", "aggregate_name", "aggregate_unit", "error_occurred", "error_message"}


def rows(path):
    """The run's context, and the median row of every row that ran (its one
    run when it ran once), by its name without the suffixes the library adds
    (/iterations:N, /manual_time)."""
    with open(path) as f:
        run = json.load(f)
    found, single = {}, {}
    for row in run["benchmarks"]:
        if row.get("error_occurred"):
            continue
        name = re.sub(r"/iterations:\d+|/manual_time", "", row["run_name"])
        if row.get("aggregate_name") == "median":
            found[name] = row
        elif row["run_type"] == "iteration":
            single[name] = row
    # A run of one repetition has no medians: its rows stand for themselves.
    return run["context"], found or single


def timesof(found):
    """The time of each row that rows() found, in milliseconds, by its name."""
    return {n: r["real_time"] * MS[r["time_unit"]] for n, r in found.items()}


def medians(path):
    """The run's context, and the median time of every row that ran, in
    milliseconds, by its name (see rows)."""
    context, found = rows(path)
    return context, timesof(found)


def counters(found):
    """The counters of each row that rows() found, by the row's name and
    the counter's (rates inverted, as the benchmark sets them, are in
    seconds)."""
    return {n: {k: v for k, v in r.items() if k not in FIELDS} for n, r in found.items()}


def lanepaths(context):
    """The lane paths of the sampler's registry, narrowest first (the
    registry lists them widest first, then the plain loop)."""
    return [p for p in reversed(context["sampling_paths"].split()) if p != "plain"]


def processor(context):
    """The processor the run was measured on, as the benchmark read it."""
    return f'{context["processor"]}, {context["num_cpus"]} processors'
