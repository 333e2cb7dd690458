"""Renders files of foldscope-export headless, through the add-on's own
imports, into a PNG:

  blender -b --python-exit-code 1 -P .../io_foldscope/render.py -- FILE... OUT.png
      [--size WxH] [--samples N] [--azimuth DEG] [--elevation DEG]
      [--background none|black|white|R,G,B]
      [--density D] [--glow S] [--colour-by escape|smooth|trap|planes|Cd|none]
      [--ramp FIRST LAST]

Each FILE (.vdb or .ply) is imported as File > Import does, into a scene
emptied of the start-up file's objects; the camera then frames them all
from azimuth and elevation (degrees; -35 and 30 unless given), and Cycles
renders the picture, the background (black unless given; none for a
transparent film) where nothing is. The fog options are the volume
import's: --colour-by takes foldscope-export's names of what colours, the
viewer's colours (Cd) or none, and --ramp replaces the grid's range. The
same files and options give the same picture."""
import argparse
import os
import sys

import bpy

# Run as a script, the add-on is imported from the folder that holds it,
# unless Blender has it enabled already.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import io_foldscope  # noqa: E402
from io_foldscope import scene  # noqa: E402


NAMED = {"black": (0.0, 0.0, 0.0), "white": (1.0, 1.0, 1.0)}


def background(text):
    """A background's colour, or None for none."""
    if text == "none":
        return None
    if text in NAMED:
        return NAMED[text]
    rgb = tuple(float(v) for v in text.split(","))
    if len(rgb) != 3 or not all(0 <= v <= 1 for v in rgb):
        raise argparse.ArgumentTypeError(f"{text} is not none, a colour's name or R,G,B from 0 to 1")
    return rgb


def arguments():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    p = argparse.ArgumentParser(prog="render.py")
    p.add_argument("files", nargs="+", metavar="FILE")
    p.add_argument("out", metavar="OUT.png")
    p.add_argument("--size", default="640x480", help="the picture's width and height")
    p.add_argument("--samples", type=int, default=32)
    p.add_argument("--azimuth", type=float, default=-35.0)
    p.add_argument("--elevation", type=float, default=30.0)
    p.add_argument("--background", type=background, default="black",
                   help="none, black, white or R,G,B from 0 to 1")
    p.add_argument("--density", type=float, default=1.0)
    p.add_argument("--glow", type=float, default=1.0)
    p.add_argument("--colour-by", default="escape", choices=[c[0] for c in io_foldscope.COLOUR_BY])
    p.add_argument("--ramp", type=float, nargs=2)
    return p.parse_args(argv)


def registered():
    if not io_foldscope.ImportVolume.is_registered:
        io_foldscope.register()


def empty_scene():
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj)


def picture(args):
    """The output's size and format, without the render's time and the
    machine's name in it."""
    r = bpy.context.scene.render
    r.resolution_x, r.resolution_y = (int(v) for v in args.size.split("x"))
    r.resolution_percentage = 100
    r.image_settings.file_format = "PNG"
    r.image_settings.color_mode = "RGBA"
    r.use_stamp_date = r.use_stamp_time = r.use_stamp_render_time = False
    r.use_stamp_memory = r.use_stamp_hostname = r.use_stamp_filename = False
    r.filepath = os.path.abspath(args.out)


def import_each(args):
    film = {"samples": args.samples, "transparent": args.background is None,
            "background": args.background or NAMED["black"]}
    for path in args.files:
        if path.endswith(".ply"):
            bpy.ops.import_scene.foldscope_surface(filepath=path, **film)
        else:
            bpy.ops.import_scene.foldscope_volume(
                filepath=path, colour_by=args.colour_by, density=args.density, glow=args.glow,
                own_range=args.ramp is None, ramp=args.ramp or (1, 63), **film)


def main():
    args = arguments()
    registered()
    empty_scene()
    picture(args)
    import_each(args)
    scene.frame(args.azimuth, args.elevation)
    bpy.ops.render.render(write_still=True)


if __name__ == "__main__":
    main()
