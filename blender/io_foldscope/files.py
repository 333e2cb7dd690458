"""What a file of foldscope-export holds, read without Blender: a volume's
metadata and grids (OpenVDB's own reader, which reads no voxels for it),
and a PLY's comments, vertices, faces and vertex properties (meshio)."""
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


def volume(path):
    """The volume's file metadata (a dict) and its grids, in the file's
    order."""
    grids = [Grid(g.name, g.gridClass, g.valueTypeName) for g in pyopenvdb.readAllGridMetadata(path)]
    return pyopenvdb.readMetadata(path), grids


def window(meta):
    """The first and last escape iterations a cloud or fog holds: its
    orbits escape strictly between lowcut and highcut."""
    first = max(int(meta.get("lowcut", FIRST_ESCAPE - 1)) + 1, FIRST_ESCAPE)
    last = min(int(meta.get("highcut", LAST_ESCAPE + 1)) - 1, LAST_ESCAPE)
    return first, last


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
    """A PLY's vertices (float32, n x 3), its faces (blocks of faces of one
    size each: an array of k x corners; none for a cloud) and its other
    vertex properties by name, with its metadata."""

    def __init__(self, path):
        mesh = meshio.read(path, file_format="ply")
        comments, types = plyheader(path)
        self.vertices = numpy.ascontiguousarray(mesh.points, dtype=numpy.float32)
        self.faces = [c.data for c in mesh.cells if len(c.data)]
        # Debian's meshio reads a uchar as a signed char: each property is
        # taken as the header types it (a cast that keeps the bytes).
        self.properties = {name: values.astype(types[name]) for name, values in mesh.point_data.items()}
        self.meta = plymeta(comments)
