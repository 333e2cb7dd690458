"""Reads a surface that foldscope-export wrote and checks it with libraries
and tools written elsewhere, for surface_test.

Usage: mesh_check.py MESH [POINTS]

Open3D reads the mesh (PLY or STL; the STL's corners are merged where they
are the same point) and says whether it is edge-manifold with no border,
vertex-manifold and orientable; numpy counts its degenerate triangles and
its signed volume. VTK reads it again with its own reader and, given
POINTS, says for each point whether it lies inside (vtkSelectEnclosedPoints).
admesh reads it as STL (a PLY is converted by VTK) and counts disconnected
facets, backwards edges and parts.

POINTS holds a little-endian uint64 count n, then n points of three doubles,
then n bytes, 1 where the point should lie inside. Prints one "name value"
line per finding.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

import numpy
import open3d
import vtk
from vtk.util import numpy_support


def report(name, value):
    print(name, value)


def is_stl(path):
    """Whatever the name: a PLY file starts with its magic line."""
    with open(path, "rb") as f:
        return f.read(4) != b"ply\n"


def check_open3d(path, scratch):
    stl = is_stl(path)
    if stl:  # Open3D tells the format by the name
        link = os.path.join(scratch, "mesh.stl")
        os.symlink(os.path.abspath(path), link)
        path = link
    mesh = open3d.io.read_triangle_mesh(path)
    if stl:
        mesh.remove_duplicated_vertices()
    v = numpy.asarray(mesh.vertices, dtype=numpy.float64)
    t = numpy.asarray(mesh.triangles)
    report("vertices", len(v))
    report("triangles", len(t))
    report("colours", int(mesh.has_vertex_colors()))
    report("edge_manifold", int(mesh.is_edge_manifold(allow_boundary_edges=False)))
    report("vertex_manifold", int(mesh.is_vertex_manifold()))
    report("orientable", int(mesh.is_orientable()))
    a, b, c = v[t[:, 0]], v[t[:, 1]], v[t[:, 2]]
    area = numpy.linalg.norm(numpy.cross(b - a, c - a), axis=1)
    repeated = (t[:, 0] == t[:, 1]) | (t[:, 1] == t[:, 2]) | (t[:, 0] == t[:, 2])
    report("degenerate", int(numpy.count_nonzero((area == 0) | repeated)))
    report("signed_volume", repr(float(numpy.sum(numpy.einsum("ij,ij->i", a, numpy.cross(b, c))) / 6)))


def read_vtk(path):
    reader = vtk.vtkSTLReader() if is_stl(path) else vtk.vtkPLYReader()
    reader.SetFileName(path)
    reader.Update()
    return reader.GetOutput()


def check_occupancy(surface, points_path):
    with open(points_path, "rb") as f:
        (n,) = struct.unpack("<Q", f.read(8))
        xyz = numpy.frombuffer(f.read(24 * n), dtype="<f8").reshape(n, 3)
        want = numpy.frombuffer(f.read(n), dtype=numpy.uint8)
    points = vtk.vtkPoints()
    points.SetDataTypeToDouble()
    points.SetData(numpy_support.numpy_to_vtk(numpy.ascontiguousarray(xyz), deep=True))
    cloud = vtk.vtkPolyData()
    cloud.SetPoints(points)
    select = vtk.vtkSelectEnclosedPoints()
    select.SetInputData(cloud)
    select.SetSurfaceData(surface)
    select.CheckSurfaceOn()
    select.SetTolerance(1e-9)
    select.Update()
    got = numpy.array([select.IsInside(i) for i in range(n)], dtype=numpy.uint8)
    report("vtk_points", n)
    report("vtk_inside", int(numpy.count_nonzero(got)))
    report("vtk_mismatches", int(numpy.count_nonzero(got != want)))


def check_admesh(path, surface, scratch):
    stl = path
    if not is_stl(path):
        stl = os.path.join(scratch, "converted.stl")
        writer = vtk.vtkSTLWriter()
        writer.SetInputData(surface)
        writer.SetFileTypeToBinary()
        writer.SetFileName(stl)
        writer.Write()
    out = subprocess.run(["admesh", "--exact", "--normal-directions", stl], capture_output=True,
                         text=True, errors="replace", check=True)
    # The Original column of admesh's results.
    for name, pattern in [("admesh_facets", r"Number of facets\s*:\s*(\d+)"),
                          ("admesh_disconnected", r"Total disconnected facets\s*:\s*(\d+)"),
                          ("admesh_parts", r"Number of parts\s*:\s*(\d+)"),
                          ("admesh_backwards", r"Backwards edges\s*:\s*(\d+)"),
                          ("admesh_reversed", r"Facets reversed\s*:\s*(\d+)"),
                          ("admesh_degenerate", r"Degenerate facets\s*:\s*(\d+)")]:
        m = re.search(pattern, out.stdout)
        report(name, m.group(1) if m else "missing")


def main():
    path = sys.argv[1]
    with tempfile.TemporaryDirectory() as scratch:
        check_open3d(path, scratch)
        surface = read_vtk(path)
        report("vtk_cells", surface.GetNumberOfCells())
        if len(sys.argv) > 2:
            check_occupancy(surface, sys.argv[2])
        check_admesh(path, surface, scratch)


main()
