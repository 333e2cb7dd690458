"""Reads a volume that foldscope-export wrote with OpenVDB's own reader
(pyopenvdb, under the system's Python) and reports what it finds, for the
volume tests.

Usage: volume_check.py VDB [EXPECT] [--checker OPENVDB_CHECK] [--mesh GRID REFERENCE]

Prints one "name value" line per finding: the file's metadata
(meta.KEY), the grids in the order the reader lists them, by name
(grids), and for each grid NAME its
class, value type, active voxel count, leaf count, background, whether it
was saved as half floats, its map, voxel size and translation, the
bounding box of its active voxels and the least and greatest active value.
Where the file's metadata holds the region (region_min, region_max), the
grid steps (grid) and the frame (world_origin, world_scale_exponent: world
= (fractal - origin) * 2^exponent), it counts the grid indices 0 .. n of
each axis whose world position is not the frame's of min + ((max - min) *
i) / n exactly (NAME.world_inexact), and those whose position does not map
back to exactly i (NAME.index_inexact), or not even to i when rounded to
the nearest index (NAME.index_nearest_wrong).

With --checker, OPENVDB_CHECK (tests/openvdb_check.cpp, OpenVDB's own
checks) runs on the file too and its findings join these; then every
grid's statistics as its metadata gives them (file_bbox_min,
file_bbox_max, file_voxel_count) must be the reader's own count and box
of its active voxels, every level set must pass CheckLevelSet's checks
(NAME.levelset_check "") and every fog volume checkFogVolume
(NAME.fog_check "").

With --mesh, OpenVDB's own mesher (volumeToMesh, iso value 0, no
adaptivity) turns the level set GRID into polygons; Open3D says whether the
mesh is edge-manifold without borders (mesh.closed), and VTK measures the
greatest distance from a vertex of it to REFERENCE, a mesh of the same
surface (mesh.farthest_from_volume), and back (mesh.farthest_from_reference),
in world units. VTK's distance from each active voxel to REFERENCE, the
mesh the level set is the distance to, gives the greatest difference from
the voxel's value, in voxels (mesh.distance_error). With --checker too,
OpenVDB's own level set of REFERENCE (meshToLevelSet, a half width of 3
voxels) is checked as the file is (reference.*), and so is GRID with the
distances of that one and its own signs and band (resigned.*): the
eikonal test of each against GRID's.

EXPECT, a JSON object, makes it a check: "findings" maps names above to the
values they must have (numbers, strings or lists, compared exactly), and
"dense" maps a grid name to a file of what it must hold over a box of
voxels: six little-endian int32 (the box's lower corner x y z and its size
x y z), then one float32 a voxel (x slowest, z fastest) and one byte a
voxel, 1 where the voxel is active. Every value, active or not, must be
the one given, bit for bit (NAME.value_mismatches, NAME.active_mismatches);
for the grids that "rounded_to_half" lists, the one given rounded to the
nearest half float (by numpy) and back; for the grids that "signed" lists,
each voxel's sign alone (and that it is not 0). For the grids that
"values_only" lists, only the values of the voxels the grid has active are
compared, and "active_as" maps a grid name to another's: its active voxels
must be the other's that lie inside the region, indices 1 .. n - 1 of the
metadata's grid on every axis (NAME.active_as_mismatches).
Prints "mismatch NAME got WANT" for each finding that differs, and exits
with status 1 if any did.
"""
import json
import math
import os
import struct
import subprocess
import sys

import numpy
import pyopenvdb


def report(findings, name, value):
    findings[name] = value
    print(name, json.dumps(value))


def world_checks(grid, region, findings):
    """Each grid index against its exact position in fractal space, in the
    file's frame, and back."""
    lo, hi, n, origin, exponent = region
    world = index = nearest = 0

    def inframe(axis, x):
        return math.ldexp(x - origin[axis], exponent)

    for axis in range(3):
        for i in range(n[axis] + 1):
            ijk = [0, 0, 0]
            ijk[axis] = i
            want = inframe(axis, lo[axis] + ((hi[axis] - lo[axis]) * i) / n[axis])
            got = grid.transform.indexToWorld(tuple(ijk))[axis]
            world += got != want
            xyz = [inframe(a, lo[a]) for a in range(3)]
            xyz[axis] = want
            back = grid.transform.worldToIndex(tuple(xyz))[axis]
            index += back != i
            nearest += round(back) != i
    report(findings, grid.name + ".world_inexact", world)
    report(findings, grid.name + ".index_inexact", index)
    report(findings, grid.name + ".index_nearest_wrong", nearest)


def describe(grid, region, findings):
    name = grid.name
    meta = grid.metadata
    report(findings, name + ".class", grid.gridClass)
    report(findings, name + ".value_type", grid.valueTypeName)
    report(findings, name + ".active", grid.activeVoxelCount())
    report(findings, name + ".leaves", grid.leafCount())
    report(findings, name + ".background", numbers(grid.background))
    report(findings, name + ".half", bool(meta.get("is_saved_as_half_float", False)))
    report(findings, name + ".map", grid.transform.typeName)
    report(findings, name + ".voxel_size", list(grid.transform.voxelSize()))
    report(findings, name + ".translation", list(grid.transform.indexToWorld((0, 0, 0))))
    if grid.activeVoxelCount() > 0:
        low, high = grid.evalActiveVoxelBoundingBox()
        report(findings, name + ".bbox", [list(low), list(high)])
        least, most = grid.evalMinMax()
        report(findings, name + ".min", numbers(least))
        report(findings, name + ".max", numbers(most))
    if region:
        world_checks(grid, region, findings)


def numbers(v):
    return list(v) if isinstance(v, tuple) else v


def read_dense(path):
    with open(path, "rb") as f:
        corner_size = struct.unpack("<6i", f.read(24))
        size = corner_size[3:]
        count = size[0] * size[1] * size[2]
        raw = f.read()
    width = (len(raw) // count - 1) // 4  # floats a voxel: 1, or 3 for a vector grid
    values = numpy.frombuffer(raw[:4 * width * count], dtype="<f4").reshape(*size, width)
    active = numpy.frombuffer(raw[4 * width * count:], dtype=numpy.uint8).reshape(size) != 0
    return corner_size[:3], values, active


def active_over(grid, corner, size):
    """The active state of every voxel of the box, from the grid's active
    voxels and tiles."""
    active = numpy.zeros(size, dtype=bool)
    top = [corner[a] + size[a] - 1 for a in range(3)]
    for item in grid.citerOnValues():
        lo = [max(item.min[a], corner[a]) for a in range(3)]
        hi = [min(item.max[a], top[a]) for a in range(3)]
        if all(lo[a] <= hi[a] for a in range(3)):
            active[lo[0] - corner[0]:hi[0] - corner[0] + 1, lo[1] - corner[1]:hi[1] - corner[1] + 1,
                   lo[2] - corner[2]:hi[2] - corner[2] + 1] = True
    return active


def dense_checks(grid, path, half, signed, values_only, findings):
    corner, want, want_active = read_dense(path)
    if half:
        want = want.astype(numpy.float16).astype(numpy.float32)
    size = want_active.shape
    shape = size if want.shape[3] == 1 else size + (3,)
    got = numpy.zeros(shape, dtype=numpy.float32)
    grid.copyToArray(got, ijk=corner)
    got = got.reshape(want.shape)
    same = (got.view(numpy.uint32) == want.view(numpy.uint32)).all(axis=3)
    if signed:
        same = (numpy.signbit(got) == numpy.signbit(want)).all(axis=3) & (got != 0).all(axis=3)
    active = active_over(grid, corner, size)
    if values_only:
        same |= ~active
    report(findings, grid.name + ".value_mismatches", int(numpy.count_nonzero(~same)))
    if not values_only:
        report(findings, grid.name + ".active_mismatches",
               int(numpy.count_nonzero(active != want_active)))


def active_as_checks(grid, other, n, findings):
    """The grid's active voxels against the other's inside the region."""
    corner, size = (0, 0, 0), tuple(n[a] + 1 for a in range(3))
    want = active_over(other, corner, size)
    inside = numpy.zeros(size, dtype=bool)
    inside[1:n[0], 1:n[1], 1:n[2]] = True
    report(findings, grid.name + ".active_as_mismatches",
           int(numpy.count_nonzero(active_over(grid, corner, size) != (want & inside))))


def checker_findings(checker, path, findings, prefix=None):
    """OpenVDB's own checks of the file, their findings renamed to prefix
    where it is given."""
    out = subprocess.run([checker, path], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        name, value = line.split(" ", 1)
        if prefix:
            name = prefix + name[name.index("."):]
        report(findings, name, json.loads(value))


def checker_wanted(grids):
    """What OpenVDB's checks must find of every grid: the statistics of its
    metadata its own, and each level set and fog volume sound."""
    wanted = {}
    for grid in grids:
        name = grid.name
        wanted[name + ".file_voxel_count"] = grid.activeVoxelCount()
        if grid.activeVoxelCount() > 0:
            low, high = grid.evalActiveVoxelBoundingBox()
            wanted[name + ".file_bbox_min"] = list(low)
            wanted[name + ".file_bbox_max"] = list(high)
        if grid.gridClass == "level set":
            wanted[name + ".levelset_check"] = ""
        if grid.gridClass == "fog volume":
            wanted[name + ".fog_check"] = ""
    return wanted


def polydata(points, faces):
    """A VTK triangle mesh of the points and faces."""
    import vtk
    from vtk.util import numpy_support

    mesh = vtk.vtkPolyData()
    vertices = vtk.vtkPoints()
    vertices.SetData(numpy_support.numpy_to_vtk(numpy.ascontiguousarray(points, dtype=numpy.float64),
                                                deep=True))
    mesh.SetPoints(vertices)
    cells = numpy.hstack([numpy.full((len(faces), 1), 3), faces]).astype(numpy.int64).ravel()
    polys = vtk.vtkCellArray()
    polys.SetCells(len(faces), numpy_support.numpy_to_vtkIdTypeArray(cells, deep=True))
    mesh.SetPolys(polys)
    return mesh


def farthest(a, b):
    """The greatest distance from a vertex of mesh a to mesh b (points,
    faces). Where OpenVDB's mesher closes a solid of one voxel, its
    triangles collapse to a point, which VTK's distance passes over: the
    distance to b's nearest vertex counts too."""
    import vtk
    from scipy.spatial import cKDTree
    from vtk.util import numpy_support

    f = vtk.vtkDistancePolyDataFilter()
    f.SetInputData(0, polydata(*a))
    f.SetInputData(1, polydata(*b))
    f.SignedDistanceOff()
    f.ComputeSecondDistanceOff()
    f.Update()
    to_faces = numpy_support.vtk_to_numpy(f.GetOutput().GetPointData().GetArray("Distance"))
    to_vertices, _ = cKDTree(b[0]).query(a[0])
    return float(numpy.minimum(to_faces, to_vertices).max())


def distance_error(grid, points, faces):
    """The greatest difference, in voxels, between an active voxel's value
    and VTK's distance from its place to the mesh."""
    import vtk

    distance = vtk.vtkImplicitPolyDataDistance()
    distance.SetInput(polydata(points, faces))
    voxel = grid.transform.voxelSize()[0]
    most = 0.0
    for item in grid.citerOnValues():
        if item.count == 1:
            d = abs(distance.EvaluateFunction(grid.transform.indexToWorld(item.min)))
            most = max(most, abs(abs(item.value) - d) / voxel)
    return most


def meshtolevelset(grid, points, faces, checker, findings):
    """OpenVDB's own level set of the mesh, and grid with its distances under
    grid's own signs and band, each checked as the file is."""
    theirs = pyopenvdb.FloatGrid.createLevelSetFromPolygons(
        points.astype(numpy.float32), triangles=faces.astype(numpy.uint32),
        transform=grid.transform, halfWidth=3.0)
    theirs.name = "reference"
    resigned = grid.deepCopy()
    resigned.name = "resigned"
    ours, other = resigned.getAccessor(), theirs.getConstAccessor()
    for item in grid.citerOnValues():
        if item.count == 1:
            d = abs(other.getValue(item.min))
            ours.setValueOn(item.min, -d if item.value < 0 else d)
    for made in (theirs, resigned):
        path = os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), made.name + ".vdb")
        pyopenvdb.write(path, grids=[made])
        checker_findings(checker, path, findings, made.name)


def mesh_checks(grid, reference, frame, checker, findings):
    """The level set meshed, against reference, a mesh in fractal space,
    taken into the file's frame (origin, exponent)."""
    import open3d

    points, triangles, quads = grid.convertToPolygons(isovalue=0.0, adaptivity=0.0)
    faces = numpy.vstack([triangles.reshape(-1, 3), quads[:, [0, 1, 2]], quads[:, [0, 2, 3]]])
    mesh = open3d.geometry.TriangleMesh(open3d.utility.Vector3dVector(points.astype(numpy.float64)),
                                        open3d.utility.Vector3iVector(faces.astype(numpy.int32)))
    ref = open3d.io.read_triangle_mesh(reference)
    report(findings, "mesh.triangles", len(faces))
    report(findings, "mesh.closed", bool(mesh.is_edge_manifold(allow_boundary_edges=False)))
    ours = (points.astype(numpy.float64), faces)
    origin, exponent = frame
    theirs = (numpy.ldexp(numpy.asarray(ref.vertices) - numpy.asarray(origin), exponent),
              numpy.asarray(ref.triangles))
    report(findings, "mesh.farthest_from_volume", farthest(ours, theirs))
    report(findings, "mesh.farthest_from_reference", farthest(theirs, ours))
    report(findings, "mesh.distance_error", distance_error(grid, *theirs))
    if checker:
        meshtolevelset(grid, *theirs, checker, findings)


def region_of(filemeta):
    try:
        return (filemeta["region_min"], filemeta["region_max"], filemeta["grid"],
                filemeta["world_origin"], filemeta["world_scale_exponent"])
    except KeyError:
        return None


def main():
    args = sys.argv[1:]
    mesh = checker = None
    if "--mesh" in args:
        at = args.index("--mesh")
        mesh, args = args[at + 1:at + 3], args[:at] + args[at + 3:]
    if "--checker" in args:
        at = args.index("--checker")
        checker, args = args[at + 1], args[:at] + args[at + 2:]
    path = args[0]
    expect = {}
    if len(args) > 1:
        with open(args[1]) as f:
            expect = json.load(f)
    grids, filemeta = pyopenvdb.readAll(path)
    findings = {}
    for key in sorted(filemeta):
        report(findings, "meta." + key, numbers(filemeta[key]))
    report(findings, "grids", [g.name for g in grids])
    region = region_of(filemeta)
    by_name = {g.name: g for g in grids}
    for grid in grids:
        describe(grid, region, findings)
        if grid.name in expect.get("dense", {}):
            dense_checks(grid, expect["dense"][grid.name],
                         grid.name in expect.get("rounded_to_half", []),
                         grid.name in expect.get("signed", []),
                         grid.name in expect.get("values_only", []), findings)
        if grid.name in expect.get("active_as", {}) and region:
            active_as_checks(grid, by_name[expect["active_as"][grid.name]], region[2], findings)
        if mesh and grid.name == mesh[0]:
            mesh_checks(grid, mesh[1], region[3:] if region else ((0, 0, 0), 0), checker,
                        findings)
    wanted = dict(expect.get("findings", {}))
    if checker:
        checker_findings(checker, path, findings)
        wanted.update(checker_wanted(grids))
    for name in expect.get("dense", {}):
        wanted.setdefault(name + ".value_mismatches", 0)
        if name not in expect.get("values_only", []):
            wanted.setdefault(name + ".active_mismatches", 0)
    for name in expect.get("active_as", {}):
        wanted.setdefault(name + ".active_as_mismatches", 0)
    failed = False
    for name, want in wanted.items():
        got = findings.get(name, "missing")
        if got != want:
            print("mismatch", name, json.dumps(got), json.dumps(want))
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
