# The Debian package, made by cpack -G DEB from the install rules: the programs
# under /usr, stripped, with dependencies read from their shared libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME foldscope)
set(CPACK_PACKAGE_CONTACT "foldscope developers <foldscope@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interactive viewer of a 3-D box-fold and sphere-fold fractal")
set(CPACK_PACKAGE_DESCRIPTION
    "foldscope samples a 96-step grid over a cube of fractal space and shows the
points whose orbit escapes, inside an adjustable window of iteration counts,
as a coloured point cloud in an X11 window drawn with OpenGL. From the
keyboard the cloud spins, cycles its palette, switches to a julia variant,
thins by escape iteration, turns translucent, is drawn as points, cubes or
spheres, and zooms into a selection box.

The package also holds foldscope-export, which samples a region without a
display and writes the cloud as a PLY point cloud for other tools, and
foldscope-demo, a small independent GLX program that turns four faces of a
cube with the mouse buttons.")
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
install(FILES ${debian}/copyright ${debian}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT deb EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};foldscope;ALL;/"
                                 "${CMAKE_BINARY_DIR};foldscope;deb;/")

include(CPack)
