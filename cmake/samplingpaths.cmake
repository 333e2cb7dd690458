# The lane kernels' rows of viewer/fractal/kernels/paths.def, read for the
# build (CMakeLists.txt) and for the test of its checks
# (tests/registry_build_test.cmake).

# foldscope_samplingpaths(FILE ARCH GENERATED) reads the rows of FILE,
#   SAMPLINGPATH(name, architecture, "features")
#   SAMPLINGPATH(name, architecture, "features", "processors")
# and keeps those of the architecture ARCH. It sets samplingkernels to their
# names and, for each name, samplingoptions_<name> to -m<feature> for each of
# its features (the processors add no option). It writes GENERATED, which
# gives the sampler's registry (paths.cpp) those rows and every feature and
# processor they name, once:
#   SAMPLINGPATH(name, "features", "processors")
#   SAMPLINGFEATURE("feature")
#   SAMPLINGPROCESSOR("processor")
# The features are spelled as the compiler spells them (sse4.1, avx512vl),
# the processors as its check of the processor's kind does (amdfam19h), and
# nothing else checks them: the compiler rejects an option or a check of a
# name it does not know, and so the build stops at it.
function(foldscope_samplingpaths file arch generated)
  set(feature "[a-z0-9_.-]+")
  set(names "((${feature})( ${feature})*)?")
  set(row "^SAMPLINGPATH\\(([a-z0-9]+), ([a-z0-9_]+), \"${names}\"(, \"${names}\")?\\)$")
  file(STRINGS ${file} rows REGEX "^SAMPLINGPATH\\(")
  set(kernels)
  set(features)
  set(processors)
  string(CONCAT content "// Made by the build from ${file}:\n"
                "// its rows for ${arch}, and the features and processors they name\n"
                "// (cmake/samplingpaths.cmake).\n")
  foreach(line IN LISTS rows)
    if(NOT line MATCHES "${row}")
      message(FATAL_ERROR "${file}: a row that does not read as SAMPLINGPATH(name, "
                          "architecture, \"features\"[, \"processors\"]): ${line}")
    endif()
    if(CMAKE_MATCH_2 STREQUAL arch)
      set(name ${CMAKE_MATCH_1})
      set(kinds "${CMAKE_MATCH_7}")
      string(APPEND content "SAMPLINGPATH(${name}, \"${CMAKE_MATCH_3}\", \"${kinds}\")\n")
      separate_arguments(named UNIX_COMMAND "${CMAKE_MATCH_3}")
      separate_arguments(kinds UNIX_COMMAND "${kinds}")
      list(APPEND kernels ${name})
      list(APPEND features ${named})
      list(APPEND processors ${kinds})
      list(TRANSFORM named PREPEND -m)
      set(samplingoptions_${name} "${named}" PARENT_SCOPE)
    endif()
  endforeach()
  list(REMOVE_DUPLICATES features)
  foreach(name IN LISTS features)
    string(APPEND content "SAMPLINGFEATURE(\"${name}\")\n")
  endforeach()
  list(REMOVE_DUPLICATES processors)
  foreach(name IN LISTS processors)
    string(APPEND content "SAMPLINGPROCESSOR(\"${name}\")\n")
  endforeach()
  set(samplingkernels "${kernels}" PARENT_SCOPE)
  # Written only when it changes, so that a new configuration rebuilds nothing.
  set(old "")
  if(EXISTS ${generated})
    file(READ ${generated} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${generated} "${content}")
  endif()
endfunction()
