"""File > Import entries for the volumes and surfaces of foldscope-export,
each set up to render: the fog's Principled Volume coloured and lit from
its escapes, the level set meshed, the surface with its vertex colours, a
camera that frames them, a light and Cycles on the processor."""

bl_info = {
    "name": "foldscope",
    "description": "Imports foldscope-export's fogs, level sets (.vdb) and surfaces (.ply), ready to render",
    "author": "foldscope developers",
    "blender": (3, 4, 0),
    "location": "File > Import > foldscope volume (.vdb), foldscope surface (.ply)",
    "category": "Import-Export",
}

import bpy
from bpy.props import BoolProperty, FloatProperty, FloatVectorProperty, IntProperty, StringProperty
from bpy_extras.io_utils import ImportHelper

from . import imports


class Setup:
    """What every import does beside the objects: a light, the render
    settings and the camera framing them."""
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

    def run(self, made):
        try:
            made()
        except (OSError, RuntimeError, ValueError) as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        if self.set_up_scene:
            imports.set_up(self.samples, None if self.transparent else tuple(self.background))
        return {"FINISHED"}


class ImportVolume(bpy.types.Operator, ImportHelper, Setup):
    """Import a fog or level set that foldscope-export wrote"""
    bl_idname = "import_scene.foldscope_volume"
    bl_label = "Import foldscope volume"
    bl_options = {"REGISTER", "UNDO"}
    filename_ext = ".vdb"
    filter_glob: StringProperty(default="*.vdb", options={"HIDDEN"})
    colour: StringProperty(name="Colour from",
                           description="The grid that colours a fog, none for none; "
                                       "empty: escape, else the first grid of vectors")
    density: FloatProperty(name="Density", default=1.0, min=0,
                           description="A fog's optical depth through the region's thinnest side, "
                                       "where the fog fills it")
    glow: FloatProperty(name="Glow", default=1.0, min=0,
                        description="The light a fog emits of its colour through the region's "
                                    "thinnest side, where it fills it")
    window: BoolProperty(name="Ramp over the window", default=True,
                         description="Colour escapes from the window's first iteration (lowcut + 1) "
                                     "to its last (highcut - 1), as the file says")
    ramp: FloatVectorProperty(name="Ramp", size=2, default=(1, 63),
                              description="The escapes at the ramp's ends, without the window")

    def execute(self, context):
        ramp = None if self.window else self.ramp
        return self.run(lambda: imports.import_volume(self.filepath, self.colour, self.density,
                                                      self.glow, ramp))


class ImportSurface(bpy.types.Operator, ImportHelper, Setup):
    """Import a surface (or cloud) that foldscope-export wrote as PLY, with its vertex colours"""
    bl_idname = "import_scene.foldscope_surface"
    bl_label = "Import foldscope surface"
    bl_options = {"REGISTER", "UNDO"}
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
