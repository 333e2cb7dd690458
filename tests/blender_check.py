"""Says what the Blender add-on made of foldscope-export's files, for the
Blender tests. Run after the add-on's render entry, in the same Blender:

  blender -b --factory-startup --python-exit-code 1
      -P blender/io_foldscope/render.py -P tests/blender_check.py -- FILE... OUT.png ...

One line for each fact, "NAME VALUE...":
  object NAME KIND TYPE        each imported object that renders
  grid NAME TYPE CHANNELS      each grid of an imported volume, as Blender reads it
  density GRID, extinction D, colour GRID, ramp FIRST LAST, glow STRENGTH
                               a fog's material: the grids its Principled Volume
                               reads, its density where the fog is (a unit of
                               length's), the ramp's ends (of a vector grid's
                               channels, FIRSTX FIRSTY FIRSTZ LASTX LASTY LASTZ)
                               and the emission's strength (0 when nothing is
                               emitted)
  values LEAST GREATEST        a ramped fog's colour grid: the least and greatest
                               of its active values as OpenVDB's reader gives
                               them one by one (of a vector grid, each axis's,
                               as the ramp's ends are said)
  grid_meshed GRID, vertices N, faces N, open_edges N, nonmanifold_edges N,
  enclosed VOLUME              a level set's or a surface's mesh as it renders
                               (a level set's made by its modifier); VOLUME is
                               signed, above 0 when the faces face outwards, and
                               said only of a mesh with faces
  off_zero D                   a level set's mesh: how far it lies from its grid's
                               zero, the mean at its vertices, in voxels
  placed NAME X0 X1 Y0 Y1 Z0 Z1
                               where an object lies in its file's region: on each
                               axis, the fractions of the region from region_min
                               (0) to region_max (1) that its bounds reach, from
                               its bounds in Blender and the frame the add-on
                               says it placed it in
  colours NAME DOMAIN          a mesh's colour attribute
  attributes NAME...           its other attributes of the file's
  attributes_differ N          those against the PLY's vertex properties as numpy
                               reads the file: values that differ
  colour NAME, ramp FIRST LAST its material's colour: the attribute it reads
                               (none for none) and a float one's ramp's ends
  blender_importer_differs N   a surface against Blender's own PLY importer of the
                               same file: positions, faces and colours that differ
  pixels N, covered N, brightness B, spans W H
                               the picture: its pixels, those the objects cover
                               (alpha above 1 % on a transparent film, else a
                               colour 1 % from the background's), the mean of
                               their brightest channels as they show on black
                               (0 to 1), and how much
                               of the picture's width and height they span,
                               from 0 to 1
"""
import sys

import bmesh
import bpy
import numpy
import pyopenvdb
from io_foldscope import render
from mathutils import Vector

KIND = "foldscope"
BLENDER_OWN = {"position", "sharp_face", "material_index", "Col"}


def report(name, *values):
    print(name, *values, flush=True)


def node(mat, kind):
    return next(n for n in mat.node_tree.nodes if n.bl_idname == kind)


def world_corners(obj):
    """The corners of what an object holds, in Blender's world: a mesh's
    bounds as it is evaluated, and the centres of a volume's active voxels
    (the box OpenVDB's statistics in the file give, in index space) where
    Blender renders them, voxel i at i + 1/2 of its index space; Blender's
    own bounds of a volume are its leaves', up to 7 voxels wider."""
    if obj.type != "VOLUME":
        evaluated = obj.evaluated_get(bpy.context.evaluated_depsgraph_get())
        return numpy.array([tuple(evaluated.matrix_world @ Vector(c)) for c in evaluated.bound_box])
    first = pyopenvdb.readAllGridMetadata(obj.data.filepath)[0]
    ends = (first.metadata["file_bbox_min"], first.metadata["file_bbox_max"])
    to_world = obj.matrix_world @ obj.data.grids[first.name].matrix_object
    corners = [tuple(ends[i >> a & 1][a] + 0.5 for a in range(3)) for i in range(8)]
    return numpy.array([tuple(to_world @ Vector(c)) for c in corners])


def in_file_world(obj, points):
    """Blender's points as the file's world space has them, by the frames
    the add-on says it placed obj in and the file's metadata says its world
    is in."""
    fractal = numpy.array(obj["placed_origin"]) + numpy.ldexp(points, -obj["placed_scale_exponent"])
    return numpy.ldexp(fractal - numpy.array(obj["world_origin"]), obj["world_scale_exponent"])


def off_zero(obj, volume_path, grid):
    """How far a level set's mesh lies from the grid's zero: the mean of
    |value| at its vertices, in voxels, each vertex taken into the grid's
    index space by OpenVDB's own map and the value interpolated between
    voxels as OpenVDB has them."""
    levels = pyopenvdb.read(volume_path, grid)
    evaluated = obj.evaluated_get(bpy.context.evaluated_depsgraph_get())
    points = numpy.array([tuple(evaluated.matrix_world @ v.co) for v in evaluated.data.vertices])
    world = in_file_world(obj, points)
    index = numpy.array([levels.transform.worldToIndex(tuple(p)) for p in world])
    low = numpy.floor(index.min(axis=0)).astype(int)
    dense = numpy.zeros(tuple(numpy.floor(index.max(axis=0)).astype(int) - low + 2), numpy.float32)
    levels.copyToArray(dense, ijk=tuple(int(v) for v in low))
    base = numpy.floor(index).astype(int)
    fraction, base = index - base, base - low
    value = numpy.zeros(len(index))
    for corner in range(8):
        step = numpy.array([corner >> a & 1 for a in range(3)])
        i, j, k = (base + step).T
        value += numpy.prod(numpy.where(step, fraction, 1 - fraction), axis=1) * dense[i, j, k]
    report("off_zero", f"{numpy.abs(value).mean() / levels.transform.voxelSize()[0]:.3f}")


def placement(obj):
    """Blender's coordinates b are fractal space's placed_origin + b *
    2^-placed_scale_exponent, as fractions of the region, subtracted
    first so that a deep zoom keeps its digits."""
    origin, exponent = numpy.array(obj["placed_origin"]), obj["placed_scale_exponent"]
    lo, hi = numpy.array(obj["region_min"]), numpy.array(obj["region_max"])
    fractions = ((origin - lo) + numpy.ldexp(world_corners(obj), -exponent)) / (hi - lo)
    ends = zip(fractions.min(axis=0), fractions.max(axis=0))
    report("placed", name_of(obj), *(f"{v:.3f}" for pair in ends for v in pair))


def name_of(obj):
    return obj.name.replace(" ", "_")


def fog(obj):
    for grid in obj.data.grids:
        report("grid", grid.name, grid.data_type, grid.channels)
    mat = obj.data.materials[0]
    principled = node(mat, "ShaderNodeVolumePrincipled")
    report("density", principled.inputs["Density Attribute"].default_value)
    report("extinction", f'{principled.inputs["Density"].default_value:.4g}')
    colour = colouring(mat, principled.inputs["Density Attribute"].default_value)
    if colour != "none" and any(n.bl_idname == "ShaderNodeMapRange" for n in mat.node_tree.nodes):
        value_range(obj.data.filepath, colour)
    lit = principled.inputs["Emission Color"].is_linked
    report("glow", f'{principled.inputs["Emission Strength"].default_value if lit else 0.0:.4g}')


def colouring(mat, density=None):
    """The attribute a material's colour comes from, and its ramp's ends."""
    names = [n.attribute_name for n in mat.node_tree.nodes if n.bl_idname == "ShaderNodeAttribute"]
    colour = [n for n in names if n != density]
    report("colour", colour[0] if colour else "none")
    ranges = [n for n in mat.node_tree.nodes if n.bl_idname == "ShaderNodeMapRange"]
    if ranges:
        ends = {s.identifier: s.default_value for s in ranges[0].inputs}
        if ranges[0].data_type == "FLOAT_VECTOR":
            report("ramp", *(f"{v:.6g}" for end in ("From_Min_FLOAT3", "From_Max_FLOAT3") for v in ends[end]))
        else:
            report("ramp", *(f"{ends[end]:.6g}" for end in ("From Min", "From Max")))
    return colour[0] if colour else "none"


def value_range(path, name):
    """The least and greatest of a grid's active values (each axis's of a
    vector grid), visited one by one."""
    values = numpy.array([v["value"] for v in pyopenvdb.read(path, name).iterOnValues()], numpy.float64)
    report("values", *(f"{v:.6g}" for v in numpy.concatenate([numpy.atleast_1d(values.min(axis=0)),
                                                               numpy.atleast_1d(values.max(axis=0))])))


def mesh_counts(obj):
    evaluated = obj.evaluated_get(bpy.context.evaluated_depsgraph_get())
    b = bmesh.new()
    b.from_mesh(evaluated.data)
    faces = [len(e.link_faces) for e in b.edges]
    report("vertices", len(b.verts))
    report("faces", len(b.faces))
    report("open_edges", sum(1 for n in faces if n == 1))
    report("nonmanifold_edges", sum(1 for n in faces if n > 2))
    if b.faces:
        report("enclosed", repr(b.calc_volume(signed=True)))


def positions(mesh):
    co = numpy.empty(len(mesh.vertices) * 3, numpy.float32)
    mesh.vertices.foreach_get("co", co)
    return co.reshape(-1, 3)


def corners(mesh):
    """Each face's vertices, turned to start at its least (an importer may
    turn a face), and each corner's vertex."""
    loops = numpy.empty(len(mesh.loops), numpy.int32)
    mesh.loops.foreach_get("vertex_index", loops)
    faces = loops.reshape(-1, 3)
    turn = numpy.argmin(faces, axis=1)[:, None]
    return numpy.take_along_axis(faces, (turn + numpy.arange(3)) % 3, axis=1), loops


def vertex_colours(mesh):
    """The colour of each vertex as bytes, from whichever domain the mesh
    keeps it on."""
    attribute = mesh.color_attributes[0]
    values = numpy.empty(len(attribute.data) * 4, numpy.float32)
    attribute.data.foreach_get("color_srgb", values)
    values = numpy.round(values.reshape(-1, 4) * 255).astype(numpy.int32)
    if attribute.domain == "POINT":
        return values
    each = numpy.zeros((len(mesh.vertices), 4), numpy.int32)
    each[corners(mesh)[1]] = values
    return each


def differences(a, b):
    return int(numpy.count_nonzero(a != b)) if a.shape == b.shape else max(a.size, b.size, 1)


# numpy's types of the PLY scalar types the exporter writes.
PLY_NUMPY = {"float": "<f4", "double": "<f8", "uchar": "u1", "int": "<i4"}


def ply_vertices(path):
    """A binary little-endian PLY's vertex properties, by name, read with
    numpy from the header's own description of a vertex."""
    with open(path, "rb") as f:
        fields, count, element = [], 0, None
        for line in iter(f.readline, b""):
            words = line.decode("ascii").split()
            if words[:2] == ["format", "ascii"]:
                raise ValueError(f"{path} is a text PLY")
            if words[:1] == ["element"]:
                element = words[1]
                count = int(words[2]) if element == "vertex" else count
            elif words[:1] == ["property"] and element == "vertex":
                fields.append((words[2], PLY_NUMPY[words[1]]))
            elif words == ["end_header"]:
                return numpy.fromfile(f, numpy.dtype(fields), count)
    raise ValueError(f"{path}: no end_header")


def attributes_differ(obj, path):
    """Each float attribute of the mesh against the vertex property of its
    name in the file, bit for bit: the values that differ, or every value
    of a property the mesh lacks."""
    vertices = ply_vertices(path)
    differs = 0
    for name in vertices.dtype.names:
        if name in ("x", "y", "z", "red", "green", "blue"):
            continue
        want = vertices[name].astype(numpy.float32)
        got = obj.data.attributes.get(name)
        if got is None or got.domain != "POINT" or got.data_type != "FLOAT":
            differs += len(want)
            continue
        values = numpy.empty(len(got.data), numpy.float32)
        got.data.foreach_get("value", values)
        differs += differences(values.view(numpy.uint32), want.view(numpy.uint32))
    report("attributes_differ", differs)


def against_blender_importer(obj, path):
    """Blender's own PLY importer on the same file: the numbers of
    positions, faces and colours that differ."""
    before = set(bpy.data.objects)
    bpy.ops.import_mesh.ply(filepath=path)
    (theirs,) = set(bpy.data.objects) - before
    ours, other = obj.data, theirs.data
    differs = differences(positions(ours), positions(other))
    differs += differences(corners(ours)[0], corners(other)[0])
    differs += differences(vertex_colours(ours), vertex_colours(other))
    bpy.data.objects.remove(theirs)
    report("blender_importer_differs", differs)


def mesh(obj, files):
    modifiers = [m for m in obj.modifiers if m.type == "VOLUME_TO_MESH"]
    if modifiers:
        report("grid_meshed", modifiers[0].grid_name)
    if obj[KIND] == "level set":
        # The add-on names the mesh after its volume.
        path = next(o.data.filepath for o in bpy.context.scene.objects
                    if o.type == "VOLUME" and obj.name == o.name + " surface")
        off_zero(obj, path, next(g.name for g in pyopenvdb.readAllGridMetadata(path)
                                 if g.gridClass == "level set"))
    mesh_counts(obj)
    for c in obj.data.color_attributes:
        report("colours", c.name, c.domain)
    own = [a.name for a in obj.data.attributes if a.name not in BLENDER_OWN and not a.name.startswith(".")]
    if own:
        report("attributes", *sorted(own))
    colouring(obj.data.materials[0])
    if obj[KIND] == "surface":
        path = next(f for f in files if f.endswith(obj.name + ".ply"))
        against_blender_importer(obj, path)
        attributes_differ(obj, path)


def picture(path, background):
    """On a transparent film (background None) the objects cover what has
    alpha; on a background, what differs from it."""
    image = bpy.data.images.load(path)
    w, h = image.size
    pixels = numpy.empty(w * h * 4, numpy.float32)
    image.pixels.foreach_get(pixels)
    pixels = pixels.reshape(h, w, 4)
    pixels[:, :, :3] *= pixels[:, :, 3:]  # as it shows on black
    if background is None:
        covered = pixels[:, :, 3] > 0.01
    else:
        covered = (numpy.abs(pixels[:, :, :3] - background) > 0.01).any(axis=2)
    report("pixels", w * h)
    report("covered", int(covered.sum()))
    report("brightness", f"{pixels[:, :, :3][covered].max(axis=1).mean() if covered.any() else 0:.3f}")
    cols, rows = numpy.flatnonzero(covered.any(axis=0)), numpy.flatnonzero(covered.any(axis=1))
    spans = [(v[-1] - v[0] + 1) / n if len(v) else 0 for v, n in ((cols, w), (rows, h))]
    report("spans", *(f"{s:.3f}" for s in spans))


def main():
    argv = sys.argv[sys.argv.index("--") + 1:]
    files = [a for a in argv if a.endswith((".vdb", ".ply"))]
    for obj in bpy.context.scene.objects:
        if KIND in obj and not obj.hide_render:
            report("object", name_of(obj), obj[KIND].replace(" ", "_"), obj.type)
            placement(obj)
            fog(obj) if obj.type == "VOLUME" else mesh(obj, files)
    picture(bpy.context.scene.render.filepath, render.arguments().background)


main()
