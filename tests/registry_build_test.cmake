# The build's reading of paths.def, on trial rows that it must take and on
# ones that it must refuse, naming the feature or the kind of processor the
# compiler does not know.
# Each trial table is read as the build reads it (cmake/samplingpaths.cmake),
# and the registry (paths.cpp) and the row's kernel are compiled with what
# that reading gives them, by the build's compiler. Run by ctest:
#   cmake -DSOURCE=<source> -DWORK=<scratch> -DCXX=<compiler>
#         -DSTANDARD=<its option for C++17> -P registry_build_test.cmake
include(${SOURCE}/cmake/samplingpaths.cmake)

# Each trial: the features of a row for the kernel avx2.cpp, the kinds of
# processor it is for (none: a row of three fields), then the name the build
# must stop at, or none where the row builds. A processor adds no option to
# the kernel's build: an unknown one stops only the registry.
set(trials "avx2 bmi2|none|none" "sse4.1 avx512vl fma|none|none" "avx2 bmi3|none|bmi3"
           "avx2 fma|amdfam19h intel|none" "avx2|amdfam99h|amdfam99h")

foreach(trial IN LISTS trials)
  string(REPLACE "|" ";" trial "${trial}")
  list(GET trial 0 features)
  list(GET trial 1 processors)
  list(GET trial 2 unknown)
  string(MAKE_C_IDENTIFIER "${features} ${processors}" dir)
  set(dir ${WORK}/${dir})
  set(row "SAMPLINGPATH(avx2, x86_64, \"${features}\"")
  if(NOT processors STREQUAL none)
    string(APPEND row ", \"${processors}\"")
  endif()
  file(WRITE ${dir}/paths.def "${row})\n")
  foldscope_samplingpaths(${dir}/paths.def x86_64 ${dir}/buildpaths.def)
  set(compile ${CXX} ${STANDARD} -fsyntax-only -I${dir} -I${SOURCE}/viewer)
  execute_process(COMMAND ${compile} ${SOURCE}/viewer/fractal/paths.cpp
                  RESULT_VARIABLE registryfailed ERROR_VARIABLE registrysaid)
  execute_process(COMMAND ${compile} ${samplingoptions_avx2} ${SOURCE}/viewer/fractal/kernels/avx2.cpp
                  RESULT_VARIABLE kernelfailed ERROR_VARIABLE kernelsaid)
  set(registrystops ${unknown})
  set(kernelstops ${unknown})
  if(processors MATCHES "${unknown}")
    set(kernelstops none)
  endif()
  foreach(part IN ITEMS registry kernel)
    set(stop ${${part}stops})
    if(stop STREQUAL none AND ${part}failed)
      message(SEND_ERROR "\"${row}\": the ${part} does not build:\n${${part}said}")
    elseif(NOT stop STREQUAL none AND NOT ${part}said MATCHES "${stop}")
      message(SEND_ERROR "\"${row}\": the ${part} builds without naming ${stop}:\n"
                         "${${part}said}")
    endif()
  endforeach()
endforeach()
