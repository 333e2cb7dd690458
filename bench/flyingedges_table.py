#!/usr/bin/python3
"""Prints, in Markdown, the surface's mesher beside VTK's Flying Edges from the
JSON that bench/flyingedges.py writes, medians of its runs, with the ratios
of our times to Flying Edges':
    bench/flyingedges_table.py [build/bench/flyingedges.json]
"""

import json
import statistics
import sys

from benchjson import processor


def row(cells):
    return "| " + " | ".join(cells) + " |"


def header(columns):
    return [row(columns), row(["---"] * len(columns))]


def median(runs, *keys):
    """The median over the runs of the sum of their figures under keys."""
    return statistics.median(sum(r[k] for k in keys) for r in runs)


def seconds(t):
    return f"{t:.3g} s"


def where(r, processors):
    """The grid and the processors, as the table's first two cells."""
    return [str(r["grid"]), processors if r["cores"] == "allcores" else r["cores"][0]]


def extraction(rows, processors):
    lines = ["Extraction alone, on the field in memory (ours: the mesher, its layers "
             "dropped, then also formatted as PLY to /dev/null):", ""]
    lines += header(["grid", "processors", "ours: meshing", "ours: meshing, formatting",
                     "Flying Edges", "ratio: meshing", "ratio: meshing, formatting"])
    for r in rows:
        meshing, formatted = median(r["ours"], "meshing"), median(r["ours"], "formatted")
        edges = median(r["flyingedges"], "extract")
        lines.append(row(where(r, processors) + [
            seconds(meshing), seconds(formatted), seconds(edges),
            f"{meshing / edges:.2f}", f"{formatted / edges:.2f}"]))
    return lines


def export(rows, processors):
    lines = ["The whole export, binary PLY to a file, flushed and renamed (ours: the "
             "exporter as a user runs it; Flying Edges: our field, its extraction, "
             "vtkPLYWriter), and the peak memory:", ""]
    lines += header(["grid", "processors", "ours", "Flying Edges: field + extraction + writing",
                     "ratio", "triangles: ours / FE", "peak memory: ours / FE"])
    for r in rows:
        ours, edges = r["ours"], r["flyingedges"]
        field, extract, write = (median(ours, "field"), median(edges, "extract"),
                                 median(edges, "write"))
        whole = field + median(edges, "extract", "write")
        exported = median(ours, "export")
        lines.append(row(where(r, processors) + [
            seconds(exported),
            f"{field:.3g} + {extract:.3g} + {write:.3g} = {seconds(whole)}",
            f"{exported / whole:.2f}",
            f"{ours[0]['triangles'] / 1e6:.3g} M / {edges[0]['triangles'] / 1e6:.3g} M",
            f"{max(x['peak_MB'] for x in ours):.0f} / {max(x['peak_MB'] for x in edges):.0f} MB"]))
    return lines


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "build/bench/flyingedges.json"
    with open(path) as f:
        run = json.load(f)
    context, rows = run["context"], run["rows"]
    processors = f"all {context['num_cpus']}"
    lines = [f"Measured on {processor(context)}; VTK {context['vtk']} with its "
             f"{context['backend']} backend; medians of {context['runs']} runs, both sides' "
             "runs interleaved in a shuffled order.", ""]
    lines += extraction(rows, processors) + [""] + export(rows, processors)
    for skipped in run["left_out"]:
        lines += ["", f"Grid {skipped['grid']} left out: it needs about "
                  f"{skipped['needed_GB']:.0f} GB, and {skipped['available_GB']:.0f} GB were "
                  "available."]
    print("\n".join(lines))


main()
