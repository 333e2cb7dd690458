"""What an imported file becomes in Blender: the objects and their
materials, a camera that frames them, a light, and render settings that
work headless (Cycles on the processor)."""
import math

import bpy
import numpy
from mathutils import Matrix, Vector

from . import files

# Every object an import makes carries its kind here ("fog", "level set",
# "surface", "cloud"), beside the file's metadata; the camera frames those
# that render.
KIND = "foldscope"

# The ramp that colours a fog's float grid, from its first end (0) to its
# last (1), the window's first and last iterations for escape: deep blue,
# violet, orange, pale yellow.
RAMP = [(0.0, (0.02, 0.03, 0.35)), (0.35, (0.45, 0.05, 0.55)),
        (0.7, (1.0, 0.35, 0.05)), (1.0, (1.0, 0.95, 0.55))]
SURFACE_COLOUR = (0.8, 0.55, 0.3, 1)  # a level set's, which has no colours


# ---- the objects ----------------------------------------------------------------

def tagged(obj, kind, meta):
    """obj linked into the scene, tagged with its kind and the file's
    metadata (numbers and text, as custom properties)."""
    bpy.context.scene.collection.objects.link(obj)
    obj[KIND] = kind
    for name, value in meta.items():
        obj[name] = list(value) if isinstance(value, (tuple, list)) else value
    return obj


# Where Blender's coordinates lie in fractal space, on every imported object:
# a point at b lies at placed_origin + b * 2^-placed_scale_exponent. One
# frame for the whole scene, so that files of one place, each written in a
# frame of its own, meet there.
PLACED_ORIGIN, PLACED_EXPONENT = "placed_origin", "placed_scale_exponent"


def scene_frame(own):
    """The frame the scene's imported objects are placed in, or own for
    the first of them."""
    for obj in bpy.context.scene.objects:
        if PLACED_ORIGIN in obj:
            return files.Frame(obj[PLACED_ORIGIN], obj[PLACED_EXPONENT])
    return own


def placed(obj, frame):
    """obj tagged with the frame Blender's coordinates are in."""
    obj[PLACED_ORIGIN], obj[PLACED_EXPONENT] = list(frame.origin), frame.exponent
    return obj


def half_voxel(volume_obj):
    """How far beyond the file's place of a voxel Blender renders and
    meshes it: half a voxel on each axis, towards +, in the volume's
    object space (the exporter's maps scale and translate alone, and all
    of a file's grids have one)."""
    m = volume_obj.data.grids[0].matrix_object
    return Vector([abs(m[a][a]) / 2 for a in range(3)])


def place_volume(obj, own, frame):
    """A volume whose world space is in frame own placed in frame: scaled
    by the powers of two between them and moved by their origins' gap, and
    back by Blender's half voxel."""
    shift = frame.placed([own.origin])[0]
    scale = 2.0 ** (frame.exponent - own.exponent)
    obj.matrix_world = Matrix.Translation(Vector(shift)) @ Matrix.Scale(scale, 4) @ \
        Matrix.Translation(-half_voxel(obj))
    return placed(obj, frame)


def volume_object(path, name):
    volume = bpy.data.volumes.new(name)
    volume.filepath = path
    if not volume.grids.load():
        raise RuntimeError(f"Blender cannot read {path}: {volume.grids.error_message}")
    return bpy.data.objects.new(name, volume)


def level_set_mesh(volume_obj, grid):
    """A mesh object whose Volume to Mesh modifier makes the surface of the
    level set grid (its zero crossing) at the grid's own voxels, facing
    outwards."""
    holder = bpy.data.objects.new(volume_obj.name + " surface", bpy.data.meshes.new(volume_obj.name))
    modifier = holder.modifiers.new("Volume to Mesh", "VOLUME_TO_MESH")
    modifier.object = volume_obj
    modifier.grid_name = grid
    modifier.resolution_mode = "GRID"
    modifier.threshold = 0.0
    modifier.adaptivity = 0.0
    # The modifier meshes in index space and maps the mesh into the world:
    # a map that mirrors (a region given from max to min on an odd number
    # of axes) turns its faces inwards.
    if volume_obj.data.grids[grid].matrix_object.determinant() < 0:
        flipped = holder.modifiers.new("Flip Faces", "NODES")
        flipped.node_group = flip_faces()
    return holder


def flip_faces():
    """A geometry node group that turns every face of its mesh round."""
    group = bpy.data.node_groups.new("foldscope flip faces", "GeometryNodeTree")
    group.inputs.new("NodeSocketGeometry", "Geometry")
    group.outputs.new("NodeSocketGeometry", "Geometry")
    given, flip, out = (group.nodes.new(kind) for kind in
                        ("NodeGroupInput", "GeometryNodeFlipFaces", "NodeGroupOutput"))
    group.links.new(given.outputs[0], flip.inputs["Mesh"])
    group.links.new(flip.outputs["Mesh"], out.inputs[0])
    return group


def mesh_of(surface, frame, name):
    """A mesh of the surface's vertices, placed in frame, and its faces, set
    from its arrays in one call each rather than a Python step per vertex."""
    mesh = bpy.data.meshes.new(name)
    mesh.vertices.add(len(surface.vertices))
    mesh.vertices.foreach_set("co", frame.placed(surface.vertices).astype(numpy.float32).ravel())
    if surface.faces:
        loops = numpy.concatenate([f.ravel() for f in surface.faces]).astype(numpy.int32)
        totals = numpy.concatenate([numpy.full(len(f), f.shape[1], numpy.int32) for f in surface.faces])
        starts = numpy.concatenate(([0], numpy.cumsum(totals)[:-1])).astype(numpy.int32)
        mesh.loops.add(len(loops))
        mesh.loops.foreach_set("vertex_index", loops)
        mesh.polygons.add(len(totals))
        mesh.polygons.foreach_set("loop_start", starts)
        mesh.polygons.foreach_set("loop_total", totals)
    add_properties(mesh, surface.properties)
    mesh.update(calc_edges=True)
    return mesh


COLOUR = ("red", "green", "blue")  # the vertex colour's properties, bytes


def add_properties(mesh, properties):
    """The vertex colour as the colour attribute "Col", every other vertex
    property as a float attribute of its own name."""
    if all(c in properties for c in COLOUR):
        rgba = numpy.ones((len(mesh.vertices), 4), numpy.float32)
        for i, c in enumerate(COLOUR):
            rgba[:, i] = properties[c] / 255.0
        colour = mesh.color_attributes.new("Col", "BYTE_COLOR", "POINT")
        colour.data.foreach_set("color_srgb", rgba.ravel())
    for name, values in properties.items():
        if name not in COLOUR:
            attribute = mesh.attributes.new(name, "FLOAT", "POINT")
            attribute.data.foreach_set("value", numpy.asarray(values, numpy.float32))


# ---- the materials --------------------------------------------------------------

def new_material(name):
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    mat.node_tree.nodes.clear()
    return mat, mat.node_tree.nodes, mat.node_tree.links


def attribute(nodes, name):
    a = nodes.new("ShaderNodeAttribute")
    a.attribute_type = "GEOMETRY"
    a.attribute_name = name
    return a


def ramp_over(nodes, links, value, ends):
    """value mapped from ends (the escape's first and last iterations, or
    an attribute's least and greatest) onto RAMP: the colour's output."""
    scale = nodes.new("ShaderNodeMapRange")
    scale.inputs["From Min"].default_value, scale.inputs["From Max"].default_value = ends
    links.new(value, scale.inputs["Value"])
    ramp = nodes.new("ShaderNodeValToRGB")
    elements = ramp.color_ramp.elements
    while len(elements) < len(RAMP):
        elements.new(0.5)
    for element, (at, colour) in zip(elements, RAMP):
        element.position, element.color = at, (*colour, 1)
    links.new(scale.outputs["Result"], ramp.inputs["Fac"])
    return ramp.outputs["Color"]


def fog_colour(nodes, links, density, colour, ends):
    """The colour of a fog from the grid colour: a float grid through the
    ramp over ends, a vector grid with ends each axis's value from its
    first end (0) to its second (1) in its channel, red, green and blue,
    and one without as it is. Blender interpolates each grid between
    voxels, the empty background's 0 included, so a grid over density is
    its value at the active voxels around alone."""
    grid = attribute(nodes, colour.name)
    if colour.valuetype != "float" and ends is None:
        return grid.outputs["Color"]
    vector = colour.valuetype != "float"
    ratio = nodes.new("ShaderNodeVectorMath" if vector else "ShaderNodeMath")
    ratio.operation = "DIVIDE"
    links.new(grid.outputs["Vector" if vector else "Fac"], ratio.inputs[0])
    links.new(attribute(nodes, density).outputs["Vector" if vector else "Fac"], ratio.inputs[1])
    if vector:
        return channels_over(nodes, links, ratio.outputs["Vector"], ends)
    return ramp_over(nodes, links, ratio.outputs["Value"], ends)


def channels_over(nodes, links, vector, ends):
    """Each axis of vector mapped from its ends onto 0 to 1, the colour's
    output."""
    scale = nodes.new("ShaderNodeMapRange")
    scale.data_type = "FLOAT_VECTOR"
    sockets = {s.identifier: s for s in scale.inputs}
    sockets["From_Min_FLOAT3"].default_value, sockets["From_Max_FLOAT3"].default_value = ends
    links.new(vector, sockets["Vector"])
    return scale.outputs["Vector"]


def fog_material(density, colour, ends, strength, glow):
    """A Principled Volume: its density from the fog grid density times
    strength; its colour from the grid colour (or none); and, with glow
    above 0, emission of that colour where the fog is, at that strength."""
    mat, nodes, links = new_material("foldscope fog")
    principled = nodes.new("ShaderNodeVolumePrincipled")
    principled.inputs["Density Attribute"].default_value = density
    principled.inputs["Density"].default_value = strength
    if colour:
        shade = fog_colour(nodes, links, density, colour, ends)
        links.new(shade, principled.inputs["Color"])
        if glow > 0:
            where = nodes.new("ShaderNodeMixRGB")
            where.blend_type = "MULTIPLY"
            where.inputs["Fac"].default_value = 1.0
            links.new(shade, where.inputs["Color1"])
            links.new(attribute(nodes, density).outputs["Color"], where.inputs["Color2"])
            links.new(where.outputs["Color"], principled.inputs["Emission Color"])
            principled.inputs["Emission Strength"].default_value = glow
    out = nodes.new("ShaderNodeOutputMaterial")
    links.new(principled.outputs["Volume"], out.inputs["Volume"])
    return mat


def surface_material(colour):
    """A Principled BSDF, its base colour the colour attribute colour, or
    plain without one."""
    mat, nodes, links = new_material("foldscope surface")
    bsdf = nodes.new("ShaderNodeBsdfPrincipled")
    bsdf.inputs["Roughness"].default_value = 0.6
    if colour:
        links.new(attribute(nodes, colour).outputs["Color"], bsdf.inputs["Base Color"])
    else:
        bsdf.inputs["Base Color"].default_value = SURFACE_COLOUR
    out = nodes.new("ShaderNodeOutputMaterial")
    links.new(bsdf.outputs["BSDF"], out.inputs["Surface"])
    return mat


# ---- the camera, the light and the render -----------------------------------------

def rendered():
    """The imported objects that render."""
    return [o for o in bpy.context.scene.objects if KIND in o and not o.hide_render]


def corners(objects):
    """The corners of the objects' bounding boxes in the world, as they
    are evaluated (a level set's mesh made by its modifier)."""
    depsgraph = bpy.context.evaluated_depsgraph_get()
    points = []
    for obj in objects:
        evaluated = obj.evaluated_get(depsgraph)
        points += [evaluated.matrix_world @ Vector(c) for c in evaluated.bound_box]
    return points


def camera_basis(azimuth, elevation):
    """The camera's forward, right and up directions, looking towards the
    centre from azimuth and elevation (degrees; azimuth from -y towards
    +x, elevation up from the xy plane)."""
    a, e = math.radians(azimuth), math.radians(elevation)
    forward = -Vector((math.sin(a) * math.cos(e), -math.cos(a) * math.cos(e), math.sin(e)))
    right = forward.cross(Vector((0, 0, 1)))
    if right.length < 1e-6:  # straight down or up: x to the right
        right = Vector((math.cos(a), math.sin(a), 0))
    right.normalize()
    return forward, right, right.cross(forward)


def half_views(scene, camera):
    """The tangents of the half angles the camera sees across and up, for
    the scene's picture: the lens's angle spans the longer side."""
    w = scene.render.resolution_x * scene.render.pixel_aspect_x
    h = scene.render.resolution_y * scene.render.pixel_aspect_y
    t = math.tan(camera.angle / 2)
    return (t, t * h / w) if w >= h else (t * w / h, t)


def frame(azimuth=-35.0, elevation=30.0, margin=0.92):
    """The scene's camera, made if it has none, placed on the imported
    objects from azimuth and elevation, as near as keeps every corner of
    their bounding boxes within margin of the picture's edges."""
    scene = bpy.context.scene
    points = corners(rendered())
    if not points:
        return
    if scene.camera is None:
        scene.camera = bpy.data.objects.new("foldscope camera", bpy.data.cameras.new("foldscope camera"))
        scene.collection.objects.link(scene.camera)
    cam = scene.camera
    centre = sum(points, Vector()) / len(points)
    forward, right, up = camera_basis(azimuth, elevation)
    tx, ty = half_views(scene, cam.data)
    distance = max(max(abs(q.dot(right)) / (tx * margin), abs(q.dot(up)) / (ty * margin)) - q.dot(forward)
                   for q in (p - centre for p in points))
    cam.matrix_world = Matrix.Translation(centre - forward * distance) @ \
        Matrix((right, up, -forward)).transposed().to_4x4()
    reach = max((p - centre).length for p in points)
    cam.data.clip_start = max(distance - reach, distance * 1e-3) * 0.5
    cam.data.clip_end = (distance + reach) * 2


def light():
    """A sun from above one side, unless the scene has a light."""
    scene = bpy.context.scene
    if any(o.type == "LIGHT" for o in scene.objects):
        return
    sun = bpy.data.objects.new("foldscope sun", bpy.data.lights.new("foldscope sun", "SUN"))
    sun.rotation_euler = (0.6, 0.2, 0.8)
    sun.data.energy = 4
    scene.collection.objects.link(sun)


# The light every object has from around it: Blender's default world's.
AMBIENT = (0.05, 0.05, 0.05, 1)


def world(background):
    """A world that lights the objects a little from around (AMBIENT) and
    that the camera sees as background (an RGB colour) where nothing is
    in front of it; or with background None, a transparent film. Light
    that a fog emits without absorbing has no alpha to show by, so on a
    transparent film a picture keeps little of a thin fog's glow."""
    scene = bpy.context.scene
    scene.render.film_transparent = background is None
    made = bpy.data.worlds.get("foldscope world") or bpy.data.worlds.new("foldscope world")
    made.use_nodes = True
    nodes, links = made.node_tree.nodes, made.node_tree.links
    nodes.clear()
    around, seen = nodes.new("ShaderNodeBackground"), nodes.new("ShaderNodeBackground")
    around.inputs["Color"].default_value = AMBIENT
    seen.inputs["Color"].default_value = (*(background or AMBIENT[:3]), 1)
    camera, mix = nodes.new("ShaderNodeLightPath"), nodes.new("ShaderNodeMixShader")
    links.new(camera.outputs["Is Camera Ray"], mix.inputs["Fac"])
    links.new(around.outputs["Background"], mix.inputs[1])
    links.new(seen.outputs["Background"], mix.inputs[2])
    out = nodes.new("ShaderNodeOutputWorld")
    links.new(mix.outputs["Shader"], out.inputs["Surface"])
    scene.world = made


def render_settings(samples, background):
    """Cycles on the processor with a fixed seed, so that the same scene
    renders the same picture; no denoising (Debian's Blender is built
    without a denoiser for the processor); the colours as they are (the
    Standard view); the world and film of background (see world)."""
    world(background)
    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = samples
    scene.cycles.seed = 0
    scene.cycles.use_denoising = False
    scene.cycles.use_preview_denoising = False
    scene.view_settings.view_transform = "Standard"
