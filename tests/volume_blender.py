"""Opens a volume that foldscope-export wrote in Blender, as a user would,
and reports what Blender makes of it, for the volume tests.

Usage: blender -b --factory-startup --python tests/volume_blender.py --
       VDB [--png OUT] [--size WxH] [--samples N] [--colour escape|smooth|trap|Cd|none]
       [--ramp LO HI] [--density D] [--glow STRENGTH] [--surface GRID]
       [--mesh GRID OUT.ply [REFERENCE.ply]]

Blender imports VDB as a Volume object and lists its grids (one line
"grid NAME TYPE CHANNELS" each). With --png, Cycles on the processor
renders it (denoising off, transparent film) through a Principled Volume:
density from the grid `density`, colour from `escape` (or the fog's
attribute grid `smooth` or `trap`) through a colour ramp
(blue at LO, yellow at HI; 1 and 63 unless --ramp says) or from `Cd`,
the density multiplied by D (5 unless --density says), which with --glow also lights it (the colour multiplied by
the density, at that strength); the line "covered N" counts the pixels the
volume covers (alpha above 1 %), of "pixels N". With --surface it renders
instead the surface of the level set GRID, made by Volume to Mesh, in a
plain diffuse material. Cycles' seed is fixed, so that the same file and
options render the same picture. With --mesh, Blender's Volume to Mesh
modifier turns GRID into a mesh at its own voxels (the iso value 0, a level
set's surface), which is written as PLY and counted (vertices, triangles,
edges on one face only or on more than two, "open_edges" and
"nonmanifold_edges"); given REFERENCE (another mesh of the same surface),
"farthest_from_volume" is the greatest distance from a vertex of Blender's
mesh to REFERENCE, "farthest_from_reference" the other way round, and
"voxel" the grid's voxel size. "seconds_STEP" says how long each
step took. A step that cannot be done exits with status 1.
"""
import argparse
import os
import sys
import traceback
import time

import bmesh
import bpy
from mathutils import Vector
from mathutils.bvhtree import BVHTree


def report(name, *values):
    print(name, *values, flush=True)


def arguments():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    p = argparse.ArgumentParser(prog="volume_blender.py")
    p.add_argument("vdb")
    p.add_argument("--png")
    p.add_argument("--size", default="160x120")
    p.add_argument("--samples", type=int, default=8)
    p.add_argument("--colour", choices=["escape", "smooth", "trap", "Cd", "none"], default="escape")
    p.add_argument("--ramp", type=float, nargs=2, default=[1, 63])
    p.add_argument("--density", type=float, default=5.0)
    p.add_argument("--glow", type=float, default=0.0)
    p.add_argument("--surface")
    p.add_argument("--mesh", nargs="+", metavar="ARG")
    return p.parse_args(argv)


class Timer:
    def __init__(self, step):
        self.step = step

    def __enter__(self):
        self.start = time.monotonic()

    def __exit__(self, *exc):
        report("seconds_" + self.step, f"{time.monotonic() - self.start:.2f}")


# ---- import ---------------------------------------------------------------------

def import_volume(path):
    # The factory scene's cube, camera and light would be in the picture.
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj)
    before = set(bpy.data.objects)
    bpy.ops.object.volume_import(filepath=os.path.abspath(path), align="WORLD",
                                 location=(0, 0, 0))
    (obj,) = set(bpy.data.objects) - before
    volume = obj.data
    if not volume.grids.load():
        raise SystemExit(f"Blender cannot read {path}: {volume.grids.error_message}")
    for grid in volume.grids:
        report("grid", grid.name, grid.data_type, grid.channels)
    bpy.context.view_layer.update()
    return obj


# ---- the render -----------------------------------------------------------------

def attribute(nodes, name):
    a = nodes.new("ShaderNodeAttribute")
    a.attribute_type = "GEOMETRY"
    a.attribute_name = name
    return a


def colour_from_grid(nodes, links, grid, ramp_range):
    """The float grid (escape, or an attribute active where it is) LO .. HI
    onto a ramp from blue to yellow: the colour's output. Between voxels
    both grids are interpolated, the grid with the empty background's 0
    too: the grid over density is its value at the active voxels around
    alone."""
    ratio = nodes.new("ShaderNodeMath")
    ratio.operation = "DIVIDE"
    links.new(attribute(nodes, grid).outputs["Fac"], ratio.inputs[0])
    links.new(attribute(nodes, "density").outputs["Fac"], ratio.inputs[1])
    scale = nodes.new("ShaderNodeMapRange")
    scale.inputs["From Min"].default_value = ramp_range[0]
    scale.inputs["From Max"].default_value = ramp_range[1]
    ramp = nodes.new("ShaderNodeValToRGB")
    ramp.color_ramp.elements[0].color = (0.05, 0.1, 0.8, 1)
    ramp.color_ramp.elements[1].color = (1.0, 0.85, 0.1, 1)
    links.new(ratio.outputs["Value"], scale.inputs["Value"])
    links.new(scale.outputs["Result"], ramp.inputs["Fac"])
    return ramp.outputs["Color"]


def glow(nodes, links, principled, colour, strength):
    """Emission of the colour where the density is: the two multiplied."""
    density = attribute(nodes, "density")
    times = nodes.new("ShaderNodeMixRGB")
    times.blend_type = "MULTIPLY"
    times.inputs["Fac"].default_value = 1.0
    links.new(colour, times.inputs["Color1"])
    links.new(density.outputs["Color"], times.inputs["Color2"])
    links.new(times.outputs["Color"], principled.inputs["Emission Color"])
    principled.inputs["Emission Strength"].default_value = strength


def material(obj, colour, ramp_range, density, strength):
    mat = bpy.data.materials.new("volume")
    mat.use_nodes = True
    nodes, links = mat.node_tree.nodes, mat.node_tree.links
    nodes.clear()
    principled = nodes.new("ShaderNodeVolumePrincipled")
    principled.inputs["Density Attribute"].default_value = "density"
    principled.inputs["Density"].default_value = density
    shade = None
    if colour in ("escape", "smooth", "trap"):
        shade = colour_from_grid(nodes, links, colour, ramp_range)
        links.new(shade, principled.inputs["Color"])
    elif colour == "Cd":
        principled.inputs["Color Attribute"].default_value = "Cd"
        shade = attribute(nodes, "Cd").outputs["Color"]
    if shade and strength > 0:
        glow(nodes, links, principled, shade, strength)
    out = nodes.new("ShaderNodeOutputMaterial")
    links.new(principled.outputs["Volume"], out.inputs["Volume"])
    obj.data.materials.append(mat)


def camera_on(obj):
    """A camera and a sun that see the volume's bounding box whole, from
    a corner."""
    corners = [obj.matrix_world @ Vector(c) for c in obj.bound_box]
    centre = sum(corners, Vector()) / 8
    radius = max((c - centre).length for c in corners)
    scene = bpy.context.scene
    cam = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
    cam.location = centre + Vector((1.2, -1.6, 1.0)).normalized() * radius * 3.2
    cam.rotation_euler = (centre - cam.location).to_track_quat("-Z", "Y").to_euler()
    scene.collection.objects.link(cam)
    scene.camera = cam
    sun = bpy.data.objects.new("sun", bpy.data.lights.new("sun", "SUN"))
    sun.rotation_euler = (0.6, 0.2, 0.8)
    sun.data.energy = 4
    scene.collection.objects.link(sun)


def surface_material(obj):
    mat = bpy.data.materials.new("surface")
    mat.use_nodes = True
    mat.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = (0.8, 0.55, 0.3, 1)
    obj.data.materials.append(mat)


def render(obj, args):
    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = args.samples
    scene.cycles.seed = 0
    scene.view_settings.view_transform = "Standard" # the ramp's colours as they are
    scene.cycles.use_denoising = False
    scene.render.film_transparent = True
    w, h = (int(v) for v in args.size.split("x"))
    scene.render.resolution_x, scene.render.resolution_y = w, h
    scene.render.resolution_percentage = 100
    scene.render.image_settings.file_format = "PNG"
    scene.render.image_settings.color_mode = "RGBA"
    scene.render.filepath = args.png
    if args.surface:
        holder = volume_to_mesh(obj, args.surface)
        surface_material(holder)
        obj.hide_render = True
        camera_on(holder)
    else:
        material(obj, args.colour, args.ramp, args.density, args.glow)
        camera_on(obj)
    bpy.ops.render.render(write_still=True)
    picture = bpy.data.images.load(args.png)
    alpha = list(picture.pixels)[3::4]
    report("pixels", len(alpha))
    report("covered", sum(1 for a in alpha if a > 0.01))


# ---- the mesh -------------------------------------------------------------------

def volume_to_mesh(volume_obj, grid_name):
    holder = bpy.data.objects.new("surface", bpy.data.meshes.new("surface"))
    bpy.context.scene.collection.objects.link(holder)
    modifier = holder.modifiers.new("volume to mesh", "VOLUME_TO_MESH")
    modifier.object = volume_obj
    modifier.grid_name = grid_name
    modifier.resolution_mode = "GRID"
    modifier.threshold = 0.0
    modifier.adaptivity = 0.0
    bpy.context.view_layer.objects.active = holder
    bpy.ops.object.modifier_apply(modifier=modifier.name)
    return holder


def triangulated(obj):
    b = bmesh.new()
    b.from_mesh(obj.data)
    bmesh.ops.triangulate(b, faces=b.faces)
    return b


def edge_counts(b):
    faces = [len(e.link_faces) for e in b.edges]
    report("vertices", len(b.verts))
    report("triangles", len(b.faces))
    report("open_edges", sum(1 for n in faces if n == 1))
    report("nonmanifold_edges", sum(1 for n in faces if n > 2))


def import_ply(path):
    before = set(bpy.data.objects)
    bpy.ops.import_mesh.ply(filepath=path)
    (obj,) = set(bpy.data.objects) - before
    return obj


def farthest(a, b):
    """The greatest distance from a vertex of one mesh to the other mesh."""
    tree = BVHTree.FromBMesh(b)
    return max((tree.find_nearest(v.co)[3] for v in a.verts), default=0.0)


def mesh(volume_obj, args):
    grid_name, out = args.mesh[0], args.mesh[1]
    with Timer("mesh"):
        holder = volume_to_mesh(volume_obj, grid_name)
    b = triangulated(holder)
    edge_counts(b)
    b.to_mesh(holder.data)
    bpy.ops.object.select_all(action="DESELECT")
    holder.select_set(True)
    bpy.context.view_layer.objects.active = holder
    bpy.ops.export_mesh.ply(filepath=out, use_selection=True, use_normals=False, use_uv_coords=False,
                            use_colors=False, use_ascii=False)
    if len(args.mesh) > 2:
        with Timer("compare"):
            ref = triangulated(import_ply(args.mesh[2]))
            report("farthest_from_volume", repr(farthest(b, ref)))
            report("farthest_from_reference", repr(farthest(ref, b)))
    grid = volume_obj.data.grids[grid_name]
    report("voxel", repr(max(Vector(grid.matrix_object.col[i][:3]).length for i in range(3))))


def main():
    args = arguments()
    with Timer("import"):
        obj = import_volume(args.vdb)
    if args.png:
        with Timer("render"):
            render(obj, args)
    if args.mesh:
        mesh(obj, args)


# Blender goes on, and exits with status 0, after a script that fails.
try:
    main()
except SystemExit as e:
    if e.code not in (0, None):
        print(e.code, file=sys.stderr, flush=True)
        os._exit(1)
except Exception:
    traceback.print_exc()
    sys.stderr.flush()
    os._exit(1)
