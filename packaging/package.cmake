# The Debian package, made by cpack -G DEB from the install rules: the programs
# under /usr, stripped, with dependencies read from their shared libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME foldscope)
set(CPACK_PACKAGE_CONTACT "foldscope developers <foldscope@example.org>")
# One package per install component: foldscope, the viewer, its follower
# and the demo, which need a display; foldscope-export, which needs none and
# pulls in no X or GL library; and foldscope-blender, the Blender add-on, a
# package of its own because it needs Blender (and so X and GL), which the
# exporter's must not bring, and is the same on every architecture.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL viewer viewerdocs exporter exporterdocs blender blenderdocs)
set(CPACK_COMPONENT_VIEWERDOCS_GROUP viewer)
set(CPACK_COMPONENT_VIEWER_GROUP viewer)
set(CPACK_COMPONENT_EXPORTERDOCS_GROUP exporter)
set(CPACK_COMPONENT_EXPORTER_GROUP exporter)
set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME foldscope)
set(CPACK_DEBIAN_EXPORTER_PACKAGE_NAME foldscope-export)
set(CPACK_COMPONENT_BLENDERDOCS_GROUP blender)
set(CPACK_COMPONENT_BLENDER_GROUP blender)
set(CPACK_DEBIAN_BLENDER_PACKAGE_NAME foldscope-blender)
set(CPACK_DEBIAN_VIEWER_PACKAGE_SUGGESTS foldscope-export)
# Debian's Blender runs the system's Python, whose OpenVDB and meshio modules
# read the files' metadata and surfaces.
set(CPACK_DEBIAN_BLENDER_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_BLENDER_PACKAGE_DEPENDS "blender (>= 3.4), python3-openvdb, python3-meshio, python3-numpy")
set(CPACK_DEBIAN_BLENDER_PACKAGE_SUGGESTS foldscope-export)
set(CPACK_DEBIAN_VIEWER_DESCRIPTION
    "interactive viewer of a 3-D box-fold and sphere-fold fractal
foldscope samples a 96-step grid over a cube of fractal space and shows the
points whose orbit escapes, inside an adjustable window of iteration counts,
as a coloured point cloud in an X11 window drawn with OpenGL. From the
keyboard the cloud spins, cycles its palette, switches to a julia variant,
thins by escape iteration, turns translucent, is drawn as points, cubes or
spheres, and zooms into a selection box.
.
foldscope-follow starts the viewer and prints, after every key that changes
what it samples, the foldscope-export options that export the cloud on
screen and the region inside the selection box.
.
The package also holds foldscope-demo, a small independent GLX program that
turns four faces of a cube with the mouse buttons. The exporter, which needs
no display, is the package foldscope-export.")
set(CPACK_DEBIAN_EXPORTER_DESCRIPTION
    "exports the foldscope fractal for other 3-D tools, without a display
foldscope-export samples a region of the box-fold and sphere-fold fractal
that foldscope shows, with the viewer's own code on every core, and writes
the grid points whose orbit escapes inside a window of iteration counts as a
PLY point cloud, in the viewer's colours, or the closed surface of the solid
whose orbits escape after a chosen iteration as coloured PLY or as STL, for
printing and rendering, or either as an OpenVDB volume (a fog of escape
iterations, or a level set) for Blender and other volume tools. It needs no
display and links no X or GL library, so it runs on a server.")
set(CPACK_DEBIAN_BLENDER_DESCRIPTION
    "Blender add-on that imports foldscope-export's volumes and surfaces
The add-on adds File > Import entries to Blender for the OpenVDB volumes and
the PLY surfaces that foldscope-export writes of the box-fold and
sphere-fold fractal, each set up to render from what the file holds: a fog
as a Principled Volume coloured from its escape iterations through a ramp
over the file's window, or from the orbits' attributes the file holds, and
glowing, a level set meshed from its own grid, a surface with its vertex
colours and attributes read at array speed; with a camera that
frames them, a light, and Cycles on the processor. A script of the add-on
renders files headless from the command line.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Debian's own documents, in the package only: the licence in the
# machine-readable copyright format, and the changelog. cmake --install leaves
# them out, being another component that it does not install by default.
set(debian ${CMAKE_CURRENT_BINARY_DIR}/debian)
file(READ LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
set(holder "${CMAKE_MATCH_1}")
string(FIND "${licence}" "Permission" start)
string(SUBSTRING "${licence}" ${start} -1 licence)
string(STRIP "${licence}" licence)
# Each line indented by one space, an empty line written as a lone full stop.
string(REPLACE "\n" "\n " licence " ${licence}")
string(REPLACE "\n \n" "\n .\n" licence "${licence}")
file(WRITE ${debian}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: foldscope

Files: *
Copyright: ${holder}
License: MIT
${licence}
")
# The changelog's newest entry must be the release being packaged.
file(STRINGS packaging/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^foldscope \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not version ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE packaging/changelog)
set(changelog ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
add_custom_command(OUTPUT ${debian}/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -E copy ${changelog} ${debian}/changelog
                   COMMAND gzip -9nf ${debian}/changelog
                   DEPENDS ${changelog} VERBATIM)
add_custom_target(changelog ALL DEPENDS ${debian}/changelog.gz)
# Each package has them under its own name.
install(FILES ${debian}/copyright ${debian}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/foldscope COMPONENT viewerdocs EXCLUDE_FROM_ALL)
install(FILES ${debian}/copyright ${debian}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/foldscope-export COMPONENT exporterdocs
        EXCLUDE_FROM_ALL)
install(FILES ${debian}/copyright ${debian}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/foldscope-blender COMPONENT blenderdocs
        EXCLUDE_FROM_ALL)

include(CPack)
