#!/usr/bin/python3
"""The field that bench/fielddump writes for Flying Edges is the one the
exporter meshes: on it, Flying Edges (vtkFlyingEdges3D, bench/vtkfield.py)
puts its vertices on exactly the grid edges where the exporter's surface has
its own, and at the same places along them, but where the exporter keeps a
vertex clear of a grid point (1/16 of the edge): there Flying Edges' lies
further out. The exporter's file is read by VTK's PLY reader. (The
start-up solid keeps clear of the region's border, so no crossed edge ends
on the padding: that the padding is outside shows in the edges crossed.)

Usage: fielddump_test.py FIELDDUMP FOLDSCOPE_EXPORT
Under the system's Python (python3-vtk9, numpy). Prints what it compared,
and exits non-zero at the first difference.
"""

import json
import os
import subprocess
import sys
import tempfile

import numpy
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkIOPLY import vtkPLYReader

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
import vtkfield  # noqa: E402 (from the benchmarks' directory)

GRID = 48
T = 8  # bench/surfacevolume.h's
MARGIN = 1 / 16  # the exporter's edgemargin
# Along an edge, in edges: far above float's rounding of coordinates near 3,
# far below any difference between two fields.
TOLERANCE = 1e-4


def points(surface):
    return vtk_to_numpy(surface.GetPoints().GetData()).astype(numpy.float64)


def edges(p, shape, name):
    """Each vertex's grid edge, as (axis, lower end's i, j, k), with its place
    along the edge (0 at the lower end, 1 at the upper); the vertices that lie
    off every edge (the centres of the exporter's loops) are left out."""
    u = (p - numpy.array(shape["origin"])) / numpy.array(shape["spacing"])
    off = numpy.abs(u - numpy.rint(u))
    ongrid = off < TOLERANCE
    if name == "exporter":
        # On an edge two coordinates lie on grid lines; a centre lies on none.
        counts = ongrid.sum(axis=1)
        if not numpy.isin(counts, [0, 2]).all():
            fail(f"{name}: a vertex lies on {sorted(set(counts) - {0, 2})} grid lines")
        u, off = u[counts == 2], off[counts == 2]
    axis = numpy.argmax(off, axis=1)  # the one coordinate between grid lines
    lower = numpy.rint(u)
    rows = numpy.arange(len(u))
    lower[rows, axis] = numpy.floor(u[rows, axis])
    keys = numpy.column_stack([axis, lower]).astype(numpy.int64)
    along = u[rows, axis] - lower[rows, axis]
    order = numpy.lexsort(keys.T[::-1])
    keys, along = keys[order], along[order]
    if (numpy.diff(keys, axis=0) == 0).all(axis=1).any():
        fail(f"{name}: two vertices on one edge")
    return keys, along


def fail(what):
    print("FAILED:", what)
    sys.exit(1)


def run(*command):
    return subprocess.run(command, stdout=subprocess.PIPE, check=True).stdout


def main():
    fielddump, exporter = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as scratch:
        field, mesh = os.path.join(scratch, "field.raw"), os.path.join(scratch, "surface.ply")
        shape = json.loads(run(fielddump, str(GRID), field))
        if shape["dimensions"] != [GRID + 1] * 3:
            fail(f"fielddump's volume is {shape['dimensions']}")
        theirs = points(vtkfield.extract(vtkfield.load(shape, field)))
        run(exporter, "--quiet", "--surface", str(T), "-n", str(GRID), "-o", mesh)
        reader = vtkPLYReader()
        reader.SetFileName(mesh)
        reader.Update()
        ours = points(reader.GetOutput())
    ourkeys, ouralong = edges(ours, shape, "exporter")
    theirkeys, theiralong = edges(theirs, shape, "Flying Edges")
    print(f"edges crossed: exporter {len(ourkeys)}, Flying Edges {len(theirkeys)}")
    if len(ourkeys) != len(theirkeys) or (ourkeys != theirkeys).any():
        fail("the two surfaces cross different grid edges")
    # The exporter's places, and where it kept a vertex clear of an end.
    low = ouralong < MARGIN + TOLERANCE
    high = ouralong > 1 - MARGIN - TOLERANCE
    free = ~low & ~high
    cases = [
        ("between the margins", free, numpy.abs(theiralong - ouralong) < TOLERANCE),
        ("held at the lower margin", low, theiralong < MARGIN + TOLERANCE),
        ("held at the upper margin", high, theiralong > 1 - MARGIN - TOLERANCE),
    ]
    for name, where, agree in cases:
        print(f"{name}: {where.sum()} vertices")
        if not where.any():
            fail(f"no vertex {name}: the comparison would prove nothing there")
        if not agree[where].all():
            worst = numpy.abs(theiralong - ouralong)[where & ~agree].max()
            fail(f"{(where & ~agree).sum()} vertices {name} differ, by up to {worst:.3g} edges")
    print("the same field")


main()
