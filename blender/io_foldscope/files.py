"""What a file of foldscope-export holds, read without Blender: a volume's
metadata and grids (OpenVDB's own reader, which reads no voxels for it),
the range of the values of a grid that colours, and a PLY's comments,
vertices, faces and vertex properties (meshio)."""
import functools
import math
import os
import re

import meshio
import numpy
import pyopenvdb

# The iterations at which an orbit can escape: the viewer follows each for
# at most 63.
FIRST_ESCAPE, LAST_ESCAPE = 1, 63


class Grid:
    """One grid of a volume: its name, class ("fog volume", "level set" or
    "unknown") and the type of its values ("float", "vec3s" ...)."""

    def __init__(self, name, gridclass, valuetype):
        self.name, self.gridclass, self.valuetype = name, gridclass, valuetype


# The grid of the viewer's colours, which foldscope-export writes with
# --colour, and how it writes the grids a fog can be coloured by beside the
# orbits' attributes.
VIEWER_COLOURS = "Cd"
MADE_WITH = {"escape": "in every fog", VIEWER_COLOURS: "with --colour"}


def made_with(grid):
    """How foldscope-export comes to write the grid."""
    return MADE_WITH.get(grid, "with --attributes " + grid)


def volume(path):
    """The volume's file metadata (a dict) and its grids, in the file's
    order."""
    grids = [Grid(g.name, g.gridClass, g.valueTypeName) for g in pyopenvdb.readAllGridMetadata(path)]
    return pyopenvdb.readMetadata(path), grids


@functools.lru_cache(maxsize=8)
def fog_grids_at(path, changed):
    meta, grids = volume(path)
    if any(g.gridclass == "level set" for g in grids):
        return ()
    return tuple(g.name for g in grids)


def fog_grids(path):
    """The names of a fog's grids, for an import's options while the file
    is chosen, read once for each file as it was changed: none for a level
    set, which nothing colours, and None for a file that cannot be read
    (none chosen yet)."""
    try:
        return fog_grids_at(path, os.stat(path).st_mtime_ns)
    except OSError:  # OpenVDB's reader's, too
        return None


class Frame:
    """Where coordinates lie in fractal space: a point at w lies at
    origin + w * 2^-exponent, as in the exporter's volumes."""

    def __init__(self, origin=(0.0, 0.0, 0.0), exponent=0):
        self.origin, self.exponent = tuple(float(v) for v in origin), int(exponent)

    def placed(self, points):
        """Points of fractal space (doubles, n x 3) in this frame."""
        return numpy.ldexp(numpy.asarray(points, numpy.float64) - self.origin, self.exponent)


def volume_frame(meta):
    """The frame of a volume's world space, from its metadata: fractal
    space itself in a file that names none."""
    return Frame(meta.get("world_origin", (0, 0, 0)), meta.get("world_scale_exponent", 0))


# The steps whose places a float holds in fractal space itself: those of the
# exporter's volumes written there.
LEAST_STEP, MOST_STEP = 2.0 ** -14, 2.0 ** 14


def grid_frame(meta):
    """A frame for a PLY's region, as the exporter gives a volume of it:
    fractal space where every grid step is 2^-14 to 2^14, else the region's
    min corner at 0 and its largest step 1 to 2 units. Fractal space for a
    file that does not say its region."""
    if "region_min" not in meta:
        return Frame()
    lo, hi, n = (numpy.asarray(meta[k], numpy.float64) for k in ("region_min", "region_max", "grid"))
    steps = numpy.abs(hi - lo) / n
    if steps.min() >= LEAST_STEP and steps.max() <= MOST_STEP:
        return Frame()
    return Frame(lo, -numpy.frexp(steps.max())[1] + 1)


def thinnest_side(meta, frame):
    """The region's thinnest side in the frame's units, or 1 for a file
    that does not say its region."""
    if "region_min" not in meta:
        return 1.0
    sides = numpy.abs(numpy.subtract(meta["region_max"], meta["region_min"], dtype=numpy.float64))
    return float(numpy.ldexp(sides.min(), frame.exponent))


def window(meta):
    """The first and last escape iterations a cloud or fog holds: its
    orbits escape strictly between lowcut and highcut."""
    first = max(int(meta.get("lowcut", FIRST_ESCAPE - 1)) + 1, FIRST_ESCAPE)
    last = min(int(meta.get("highcut", LAST_ESCAPE + 1)) - 1, LAST_ESCAPE)
    return first, last


def smooth_range(meta):
    """The smooth count's least and greatest in a fog: an orbit that escapes
    at e has one from e - 1 to e, and the fog's escape between the window's
    first and last iterations."""
    first, last = window(meta)
    return first - 1, last


SLAB = 16  # planes of a vector grid read at a time


def value_range(path, grid):
    """The least and greatest of a grid's active values, as OpenVDB's
    reader has them: of a float grid, two numbers; of a vector grid, two
    triples, each axis's own, taken a slab of planes at a time."""
    values = pyopenvdb.read(path, grid)
    if values.valueTypeName == "float":
        return tuple(float(v) for v in values.evalMinMax())
    # The empty voxels then hold NaN, which fmin and fmax pass over.
    values.background = (math.nan,) * 3
    lo, hi = (numpy.array(values.metadata[k]) for k in ("file_bbox_min", "file_bbox_max"))
    least, most = numpy.full(3, numpy.nan), numpy.full(3, numpy.nan)
    rows, cols = hi[1:] - lo[1:] + 1
    for x in range(lo[0], hi[0] + 1, SLAB):
        dense = numpy.empty((min(SLAB, hi[0] + 1 - x), rows, cols, 3), numpy.float32)
        values.copyToArray(dense, ijk=(int(x), int(lo[1]), int(lo[2])))
        dense = dense.reshape(-1, 3)
        least = numpy.fmin(least, numpy.fmin.reduce(dense, axis=0))
        most = numpy.fmax(most, numpy.fmax.reduce(dense, axis=0))
    return tuple(float(v) for v in least), tuple(float(v) for v in most)


# The comments the exporter writes into a PLY's header, and the metadata
# each gives, named as in its volumes.
COMMENTS = [
    (re.compile(r"(\S+) (\S+)$"), lambda m: {"creator": m[1] + " " + m[2]}),
    (re.compile(r"(normal|julia) mode, seed (\S+) (\S+) (\S+)$"),
     lambda m: {"mode": m[1], "seed": floats(m, 2)}),
    (re.compile(r"region (\S+) (\S+) (\S+) to (\S+) (\S+) (\S+), grid (\d+) (\d+) (\d+)$"),
     lambda m: {"region_min": floats(m, 1), "region_max": floats(m, 4),
                "grid": tuple(int(v) for v in m.groups()[6:9])}),
    (re.compile(r"escapes after iteration (-?\d+) and before (-?\d+)$"),
     lambda m: {"lowcut": int(m[1]), "highcut": int(m[2])}),
    (re.compile(r"surface of the solid that escapes after iteration (\d+) or never$"),
     lambda m: {"surface_escapes_after": int(m[1])}),
]


def floats(match, first):
    return tuple(float(v) for v in match.groups()[first - 1:first + 2])


# numpy's types of PLY's scalar types, by both of PLY's names.
PLY_TYPES = {"char": "i1", "int8": "i1", "uchar": "u1", "uint8": "u1", "short": "i2", "int16": "i2",
             "ushort": "u2", "uint16": "u2", "int": "i4", "int32": "i4", "uint": "u4", "uint32": "u4",
             "float": "f4", "float32": "f4", "double": "f8", "float64": "f8"}


def plyheader(path):
    """The comment lines of a PLY's header, in order, and the numpy type
    of each scalar property of its vertices, by name."""
    comments, types, element = [], {}, None
    with open(path, "rb") as f:
        for line in f:
            words = line.decode("ascii", "replace").split()
            if words == ["end_header"]:
                return comments, types
            if words[:1] == ["comment"]:
                comments.append(" ".join(words[1:]))
            elif words[:1] == ["element"]:
                element = words[1]
            elif words[:1] == ["property"] and element == "vertex" and len(words) == 3:
                types[words[2]] = numpy.dtype(PLY_TYPES[words[1]])
    raise ValueError(f"{path}: no end_header, not a PLY file")


def plymeta(comments):
    """The metadata that the exporter's comments give; others are kept as
    they are, under "comments"."""
    meta = {"comments": comments}
    for text in comments:
        for pattern, read in COMMENTS:
            m = pattern.match(text)
            if m:
                meta.update(read(m))
                break
    return meta


class Surface:
    """A PLY's vertices (in fractal space, doubles, n x 3), its faces
    (blocks of faces of one size each: an array of k x corners; none for a
    cloud) and its other vertex properties by name, with its metadata."""

    def __init__(self, path):
        mesh = meshio.read(path, file_format="ply")
        comments, types = plyheader(path)
        self.vertices = numpy.asarray(mesh.points, dtype=numpy.float64)
        self.faces = [c.data for c in mesh.cells if len(c.data)]
        # Debian's meshio reads a uchar as a signed char: each property is
        # taken as the header types it (a cast that keeps the bytes).
        self.properties = {name: values.astype(types[name]) for name, values in mesh.point_data.items()}
        self.meta = plymeta(comments)
