#!/usr/bin/python3
"""The surface's mesher beside VTK's Flying Edges (vtkFlyingEdges3D) on the
same field, at each grid on every processor and on the first two:

    bench/flyingedges.py BENCHDIR OUT.json [--grids 512 1024] [--runs 5]

BENCHDIR holds the built fielddump and surface_bench. For each grid,
fielddump samples the field once and writes it as a padded volume of floats;
then each run takes, in an order shuffled anew, both sides on both processor
counts, so that a drift in the machine's speed falls on all of them alike:

- ours: surface_bench's rows at the grid, each once: the field alone, the
  mesher alone on a field sampled beforehand (its layers dropped, and
  formatted as PLY to /dev/null), and the exporter as a user runs it, with
  its peak memory;
- Flying Edges: a process of its own, pinned to the processors, that reads
  the volume (not timed), extracts the surface (points and triangles) and
  writes it with vtkPLYWriter as binary PLY to a file, flushed and renamed;
  its peak memory is the process's, the volume included.

Flying Edges' whole export is our field's time (the same engine) with its
extraction and writing. A grid whose volume would not fit in the memory
available is left out, and the JSON says so. Writes the runs' figures and
the processor into OUT.json, for bench/flyingedges_table.py. Under the
system's Python (python3-vtk9, numpy).
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time

from benchjson import MS

CORES = [0, 2]  # every processor, and the first two
OURS = ["field", "meshing", "formatted", "export"]


def cores_name(cores):
    """surface_bench's name for a processor count."""
    return f"{cores}cores" if cores else "allcores"


def first_processors(cores):
    """The first cores processors this process may run on (0: all)."""
    usable = sorted(os.sched_getaffinity(0))
    return set(usable[:cores] if cores else usable)


def processor():
    """The processor as /proc/cpuinfo names it, with its family and model."""
    fields = {}
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields.setdefault(key.strip(), value.strip())
    return f'{fields["model name"]} (family {fields["cpu family"]}, model {fields["model"]})'


def available_bytes():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def needed_bytes(grid):
    """What the larger side holds at once: Flying Edges, the volume of floats
    and its surface, about 2.2 times the volume at 512; with room to spare."""
    return 2.5 * 4 * (grid + 1) ** 3


# ---- the Flying Edges process --------------------------------------------------


def flyingedges_child(args):
    """Runs in the process of its own: pinned first, since VTK's threads
    (its SMP backend's) are made on first use."""
    os.sched_setaffinity(0, first_processors(args.cores))
    from vtkmodules.vtkCommonCore import vtkSMPTools, vtkVersion

    import vtkfield

    vtkSMPTools.Initialize(args.cores)  # 0: the backend's own count, every processor
    image = vtkfield.load(json.loads(args.shape), args.field)
    start = time.perf_counter()
    surface = vtkfield.extract(image)
    extracted = time.perf_counter()
    vtkfield.write(surface, args.ply)
    written = time.perf_counter()
    print(json.dumps({
        "extract": extracted - start,
        "write": written - extracted,
        "points": surface.GetNumberOfPoints(),
        "triangles": surface.GetNumberOfPolys(),
        "file_MB": os.path.getsize(args.ply) / 1e6,
        "vtk": vtkVersion.GetVTKVersion(),
        "backend": vtkSMPTools.GetBackend(),
        "threads": vtkSMPTools.GetEstimatedNumberOfThreads(),
    }))


def flyingedges(field, shape, cores, scratch):
    """One run of Flying Edges in a process of its own, with its peak memory."""
    ply = os.path.join(scratch, "flyingedges.ply")
    child = subprocess.Popen(
        [sys.executable, os.path.abspath(__file__), "--child", "--field", field,
         "--shape", json.dumps(shape), "--cores", str(cores), "--ply", ply],
        stdout=subprocess.PIPE)
    out = child.stdout.read()
    _, status, use = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"Flying Edges failed at {shape['dimensions']} on {cores_name(cores)}")
    os.remove(ply)
    run = json.loads(out)
    if run["threads"] != len(first_processors(cores)):
        sys.exit(f"Flying Edges ran on {run['threads']} threads for {cores_name(cores)}")
    run["peak_MB"] = use.ru_maxrss * 1024 / 1e6
    return run


# ---- our side ------------------------------------------------------------------


def ours(bench, grid, cores):
    """surface_bench's rows at the grid on the processors, each run once."""
    pattern = f"^surface/({'|'.join(OURS)})/{grid}/{cores_name(cores)}/"
    done = subprocess.run([os.path.join(bench, "surface_bench"), f"--benchmark_filter={pattern}",
                           "--benchmark_format=json"], stdout=subprocess.PIPE, check=True)
    run = {}
    for row in json.loads(done.stdout)["benchmarks"]:
        kind = row["name"].split("/")[1]
        if row.get("error_occurred"):
            sys.exit(f"surface_bench's {row['name']}: {row.get('error_message')}")
        run[kind] = row["real_time"] * MS[row["time_unit"]] / 1e3
        if kind == "export":
            run["peak_MB"] = row["peak_RSS_MB"]
            run["file_MB"] = row["file_MB"]
            run["triangles"] = row["triangles"]
    if sorted(OURS) != sorted(k for k in run if k in OURS):
        sys.exit(f"surface_bench ran {sorted(run)} for {pattern}")
    return run


# ---- the comparison ------------------------------------------------------------


def compare(args, grid, scratch):
    """Every run of both sides at one grid, on both processor counts."""
    field = os.path.join(scratch, "field.raw")
    dumped = subprocess.run([os.path.join(args.bench, "fielddump"), str(grid), field],
                            stdout=subprocess.PIPE, check=True)
    shape = json.loads(dumped.stdout)
    jobs = [(side, cores) for side in ("ours", "flyingedges") for cores in CORES]
    runs = {job: [] for job in jobs}
    for _ in range(args.runs):
        random.shuffle(jobs)
        for side, cores in jobs:
            run = (ours(args.bench, grid, cores) if side == "ours"
                   else flyingedges(field, shape, cores, scratch))
            runs[(side, cores)].append(run)
    os.remove(field)
    return [{"grid": grid, "cores": cores_name(cores), "ours": runs[("ours", cores)],
             "flyingedges": runs[("flyingedges", cores)]} for cores in CORES]


def parse():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("bench", nargs="?", help="the directory of fielddump and surface_bench")
    p.add_argument("out", nargs="?", help="the JSON to write")
    p.add_argument("--grids", type=int, nargs="+", default=[512, 1024])
    p.add_argument("--runs", type=int, default=5)
    # The Flying Edges process's own options.
    p.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    p.add_argument("--field", help=argparse.SUPPRESS)
    p.add_argument("--shape", help=argparse.SUPPRESS)
    p.add_argument("--cores", type=int, help=argparse.SUPPRESS)
    p.add_argument("--ply", help=argparse.SUPPRESS)
    args = p.parse_args()
    if not args.child and not (args.bench and args.out):
        p.error("BENCHDIR and OUT.json are needed")
    return args


def main():
    args = parse()
    if args.child:
        return flyingedges_child(args)
    rows, left_out = [], []
    # The volume and Flying Edges' PLY in the temporary directory, where
    # surface_bench's exports write theirs: both sides' files on one disk.
    with tempfile.TemporaryDirectory(prefix="flyingedges.") as scratch:
        for grid in args.grids:
            needed, available = needed_bytes(grid), available_bytes()
            if needed > available:
                left_out.append({"grid": grid, "needed_GB": needed / 1e9,
                                 "available_GB": available / 1e9})
                continue
            rows += compare(args, grid, scratch)
    vtk = rows[0]["flyingedges"][0] if rows else {}
    context = {"processor": processor(), "num_cpus": len(os.sched_getaffinity(0)),
               "runs": args.runs, "vtk": vtk.get("vtk"), "backend": vtk.get("backend")}
    with open(args.out, "w") as f:
        json.dump({"context": context, "rows": rows, "left_out": left_out}, f, indent=1)
    print(f"wrote {args.out}")


main()
