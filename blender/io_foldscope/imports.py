"""A file of foldscope-export made into objects ready to render, from what
the file holds: a volume's grids by their classes and names, a PLY's
faces and vertex properties, and the metadata of both."""
import os

import bpy

from . import files, scene


def stem(path):
    return os.path.splitext(os.path.basename(path))[0]


def pick_colour(path, grids, wanted):
    """The grid that colours a fog: the one that wanted names (the volume
    import's Colour by), or None for "none"; refused where the file has
    none of that name."""
    if wanted == "none":
        return None
    by_name = {g.name: g for g in grids}
    if wanted not in by_name:
        raise ValueError(f"{os.path.basename(path)} holds no {wanted} grid to colour from: "
                         f"foldscope-export writes it {files.made_with(wanted)}")
    return by_name[wanted]


def colour_range(path, meta, colour):
    """Where the ramp that colours a fog begins and ends: the window's first
    and last iterations for escape, the smooth count's least and greatest
    that the window allows, and for the others the least and greatest of
    their values in the file."""
    if colour.name == "escape":
        return files.window(meta)
    if colour.name == "smooth":
        return files.smooth_range(meta)
    return files.value_range(path, colour.name)


def vector_ends(colour, ramp):
    """Ramp ends given as two numbers, for a vector grid the same on each
    axis."""
    return tuple((end,) * 3 for end in ramp) if colour.valuetype.startswith("vec3") else tuple(ramp)


def fog_grid(grids):
    """The fog's density: its grid of class fog volume, or one named
    density."""
    for g in grids:
        if g.gridclass == "fog volume":
            return g.name
    if any(g.name == "density" for g in grids):
        return "density"
    return None


def import_volume(path, colour="escape", density=1.0, glow=1.0, ramp=None):
    """A .vdb as a Volume object, placed in the scene's frame (see
    scene.scene_frame). A level set becomes the surface of each
    of its level set grids, a mesh made by Volume to Mesh, the volume
    itself hidden; a fog gets a Principled Volume (see scene.fog_material)
    coloured from the grid colour names through the ramp over ramp, by
    default over the grid's range (see colour_range), its density and glow
    those through the region's thinnest side where the fog fills it. The
    objects that render."""
    path = os.path.abspath(path)
    meta, grids = files.volume(path)
    level_sets = [g.name for g in grids if g.gridclass == "level set"]
    fog = None if level_sets else fog_grid(grids)
    if not level_sets and fog is None:
        raise ValueError(f"{path} holds neither a fog nor a level set")
    # What colours a fog, refused before anything is made.
    shade = pick_colour(path, grids, colour) if fog else None
    own = files.volume_frame(meta)
    frame = scene.scene_frame(own)
    obj = scene.tagged(scene.place_volume(scene.volume_object(path, stem(path)), own, frame),
                       "volume" if level_sets else "fog", meta)
    if level_sets:
        obj.hide_render = obj.hide_viewport = True
        made = []
        for grid in level_sets:
            holder = scene.tagged(scene.placed(scene.level_set_mesh(obj, grid), frame), "level set", meta)
            holder.data.materials.append(scene.surface_material(None))
            made.append(holder)
        return made
    ends = None  # the viewer's colours are colours already
    if shade and shade.name != files.VIEWER_COLOURS:
        ends = vector_ends(shade, ramp) if ramp else colour_range(path, meta, shade)
    # Blender's density and emission are per unit of length, and the frame's
    # unit is a power of two chosen for precision: through the region's
    # thinnest side, the fog looks the same in any frame, at any size.
    side = files.thinnest_side(meta, frame)
    obj.data.materials.append(scene.fog_material(fog, shade, ends, density / side, glow / side))
    return [obj]


def import_ply(path):
    """A surface .ply as a mesh with its vertex colour (attribute "Col")
    and every other vertex property as a float attribute, placed in the
    scene's frame; a cloud's points as a mesh of vertices alone. The
    objects that render."""
    path = os.path.abspath(path)
    surface = files.Surface(path)
    kind = "surface" if surface.faces else "cloud"
    frame = scene.scene_frame(files.grid_frame(surface.meta))
    obj = bpy.data.objects.new(stem(path), scene.mesh_of(surface, frame, stem(path)))
    scene.tagged(scene.placed(obj, frame), kind, surface.meta)
    colour = "Col" if "Col" in obj.data.color_attributes else None
    obj.data.materials.append(scene.surface_material(colour))
    return [obj]


def set_up(samples, background):
    """A light, the render settings and world (see scene.world) and the
    camera on every imported object."""
    scene.light()
    scene.render_settings(samples, background)
    scene.frame()
