"""The surface's field as bench/fielddump writes it, in VTK: read into
vtkImageData, its zero surface extracted by Flying Edges (vtkFlyingEdges3D)
and written as binary PLY by vtkPLYWriter. For bench/flyingedges.py and
tests/fielddump_test.py, under the system's Python (python3-vtk9, numpy)."""

import os

import numpy
from vtkmodules.util.numpy_support import numpy_to_vtk
from vtkmodules.vtkCommonDataModel import vtkImageData
from vtkmodules.vtkFiltersCore import vtkFlyingEdges3D
from vtkmodules.vtkIOPLY import vtkPLYWriter


def load(shape, path):
    """The field in path as vtkImageData, with the points on each axis, the
    origin and the spacing in fractal space that shape (fielddump's JSON)
    gives. VTK reads the floats where numpy put them, without a copy."""
    values = numpy.fromfile(path, dtype=numpy.float32)
    image = vtkImageData()
    image.SetDimensions(*shape["dimensions"])
    image.SetOrigin(*shape["origin"])
    image.SetSpacing(*shape["spacing"])
    # The array keeps a reference to values, which live as long as it does.
    image.GetPointData().SetScalars(numpy_to_vtk(values, deep=0))
    return image


def extract(image):
    """The surface where the field is 0: points and triangles alone, since
    that is what the PLY holds (no normals, gradients or scalars)."""
    edges = vtkFlyingEdges3D()
    edges.SetInputData(image)
    edges.SetValue(0, 0.0)
    edges.ComputeNormalsOff()
    edges.ComputeGradientsOff()
    edges.ComputeScalarsOff()
    edges.InterpolateAttributesOff()
    edges.Update()
    return edges.GetOutput()


def write(surface, path):
    """Binary PLY, as the exporter writes its own: to a file beside path,
    flushed to disk, then renamed. (The writer adds .ply to a name without
    it: both names end in .ply.)"""
    head, tail = os.path.split(path)
    partial = os.path.join(head, "partial-" + tail)
    writer = vtkPLYWriter()
    writer.SetInputData(surface)
    writer.SetFileTypeToBinary()
    writer.SetFileName(partial)
    if not writer.Write():
        raise OSError(f"vtkPLYWriter could not write {partial}")
    fd = os.open(partial, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(partial, path)
