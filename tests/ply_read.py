"""Reads a PLY file with meshio and reports what it found, for export_test.

Usage: ply_read.py FILE DUMP

Prints the vertex count, the dtype of the points and the name and dtype of
every vertex property meshio reports, one per line. Writes to DUMP the points
as little-endian doubles, x y z for each vertex, then the bytes of each
one-byte property in the order printed, then each float property as
little-endian floats, in the order printed.
"""
import sys

import meshio
import numpy

mesh = meshio.read(sys.argv[1], file_format="ply")
print("vertices", len(mesh.points))
print("points", mesh.points.dtype, mesh.points.shape[1])
for name, values in mesh.point_data.items():
    print("property", name, values.dtype)
with open(sys.argv[2], "wb") as dump:
    mesh.points.astype("<f8").tofile(dump)
    for values in mesh.point_data.values():
        if values.dtype.itemsize == 1:
            numpy.ascontiguousarray(values).view(numpy.uint8).tofile(dump)
    for values in mesh.point_data.values():
        if values.dtype == numpy.float32:
            values.astype("<f4").tofile(dump)
