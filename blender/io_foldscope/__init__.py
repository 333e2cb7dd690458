"""File > Import entries for the volumes and surfaces of foldscope-export,
each set up to render: the fog's Principled Volume coloured and lit from
its escapes or its orbits' attributes, the level set meshed, the surface
with its vertex colours, a camera that frames them, a light and Cycles on
the processor."""

bl_info = {
    "name": "foldscope",
    "description": "Imports foldscope-export's fogs, level sets (.vdb) and surfaces (.ply), ready to render",
    "author": "foldscope developers",
    "blender": (3, 4, 0),
    "location": "File > Import > foldscope volume (.vdb), foldscope surface (.ply)",
    "category": "Import-Export",
}

import bpy
from bpy.props import (BoolProperty, EnumProperty, FloatProperty, FloatVectorProperty, IntProperty,
                       StringProperty)
from bpy_extras.io_utils import ImportHelper

from . import files, imports


class Setup:
    """What every import does beside the objects: a light, the render
    settings and the camera framing them."""
    bl_options = {"REGISTER", "UNDO"}
    set_up_scene: BoolProperty(name="Set up the scene", default=True,
                               description="A camera that frames the imported objects, a light, "
                                           "a world, and Cycles on the processor")
    samples: IntProperty(name="Samples", default=32, min=1, description="Cycles' samples per pixel")
    background: FloatVectorProperty(name="Background", subtype="COLOR", size=3, min=0, max=1,
                                    default=(0, 0, 0),
                                    description="What the camera sees where nothing is; it lights nothing")
    transparent: BoolProperty(name="Transparent film", default=False,
                              description="Nothing where nothing is, instead of the background: "
                                          "a picture then keeps little of a thin fog's glow")

    def draw_setup(self, layout):
        for name in ("set_up_scene", "samples", "background", "transparent"):
            layout.prop(self, name)

    def run(self, made):
        try:
            made()
        except (OSError, RuntimeError, ValueError) as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        if self.set_up_scene:
            imports.set_up(self.samples, None if self.transparent else tuple(self.background))
        return {"FINISHED"}


# What can colour a fog: foldscope-export's --colour-by names, then the
# viewer's colours and none.
COLOUR_BY = [
    ("escape", "escape", "The escape iteration, over the window's first and last"),
    ("smooth", "smooth", "The smooth escape count (--attributes smooth), over the least and "
                         "greatest the window allows"),
    ("trap", "trap", "The orbit trap of the origin (--attributes trap), over its least and "
                     "greatest in the file"),
    ("planes", "planes", "The orbit traps of the coordinate planes (--attributes planes), x, y and z "
                         "in red, green and blue, each over its least and greatest in the file"),
    (files.VIEWER_COLOURS, "viewer's colours", "The viewer's colours (--colour)"),
    ("none", "none", "No colour"),
]


class ImportVolume(bpy.types.Operator, ImportHelper, Setup):
    """Import a fog or level set that foldscope-export wrote"""
    bl_idname = "import_scene.foldscope_volume"
    bl_label = "Import foldscope volume"
    filename_ext = ".vdb"
    filter_glob: StringProperty(default="*.vdb", options={"HIDDEN"})
    colour_by: EnumProperty(name="Colour by", default="escape", items=COLOUR_BY,
                            description="What colours a fog, as foldscope-export's --colour-by "
                                        "names it")
    density: FloatProperty(name="Density", default=1.0, min=0,
                           description="A fog's optical depth through the region's thinnest side, "
                                       "where the fog fills it")
    glow: FloatProperty(name="Glow", default=1.0, min=0,
                        description="The light a fog emits of its colour through the region's "
                                    "thinnest side, where it fills it")
    own_range: BoolProperty(name="Ramp over the grid's range", default=True,
                            description="Colour from the grid's first end to its last: the window's "
                                        "first iteration (lowcut + 1) and last (highcut - 1) for "
                                        "escape, as the file says")
    ramp: FloatVectorProperty(name="Ramp", size=2, default=(1, 63),
                              description="The values at the ramp's ends, without the grid's range")

    def draw(self, context):
        layout = self.layout
        # Greyed for a level set, red where a fog lacks the grid.
        grids = files.fog_grids(self.filepath)
        lacking = bool(grids) and self.colour_by not in ("none", *grids)
        row = layout.row()
        row.enabled, row.alert = grids != (), lacking
        row.prop(self, "colour_by")
        if lacking:
            layout.label(text=f"No {self.colour_by} grid: foldscope-export writes it "
                              f"{files.made_with(self.colour_by)}", icon="ERROR")
        for name in ("density", "glow", "own_range"):
            layout.prop(self, name)
        row = layout.row()
        row.enabled = not self.own_range
        row.prop(self, "ramp")
        self.draw_setup(layout)

    def execute(self, context):
        ramp = None if self.own_range else self.ramp
        return self.run(lambda: imports.import_volume(self.filepath, self.colour_by, self.density,
                                                      self.glow, ramp))


class ImportSurface(bpy.types.Operator, ImportHelper, Setup):
    """Import a surface (or cloud) that foldscope-export wrote as PLY, with its vertex colours"""
    bl_idname = "import_scene.foldscope_surface"
    bl_label = "Import foldscope surface"
    filename_ext = ".ply"
    filter_glob: StringProperty(default="*.ply", options={"HIDDEN"})

    def execute(self, context):
        return self.run(lambda: imports.import_ply(self.filepath))


def menu(self, context):
    self.layout.operator(ImportVolume.bl_idname, text="foldscope volume (.vdb)")
    self.layout.operator(ImportSurface.bl_idname, text="foldscope surface (.ply)")


def register():
    bpy.utils.register_class(ImportVolume)
    bpy.utils.register_class(ImportSurface)
    bpy.types.TOPBAR_MT_file_import.append(menu)


def unregister():
    bpy.types.TOPBAR_MT_file_import.remove(menu)
    bpy.utils.unregister_class(ImportSurface)
    bpy.utils.unregister_class(ImportVolume)
