# The build's reading of paths.def, on trial rows that it must take and on
# one that it must refuse, naming the feature the compiler does not know.
# Each trial table is read as the build reads it (cmake/samplingpaths.cmake),
# and the registry (paths.cpp) and the row's kernel are compiled with what
# that reading gives them, by the build's compiler. Run by ctest:
#   cmake -DSOURCE=<source> -DWORK=<scratch> -DCXX=<compiler>
#         -DSTANDARD=<its option for C++17> -P registry_build_test.cmake
include(${SOURCE}/cmake/samplingpaths.cmake)

# Each trial: the features of a row for the kernel avx2.cpp, then the name
# the build must stop at, or none where the row builds.
set(trials "avx2 bmi2|none" "sse4.1 avx512vl fma|none" "avx2 bmi3|bmi3")

foreach(trial IN LISTS trials)
  string(REPLACE "|" ";" trial "${trial}")
  list(GET trial 0 features)
  list(GET trial 1 unknown)
  string(MAKE_C_IDENTIFIER "${features}" dir)
  set(dir ${WORK}/${dir})
  file(WRITE ${dir}/paths.def "SAMPLINGPATH(avx2, x86_64, \"${features}\")\n")
  foldscope_samplingpaths(${dir}/paths.def x86_64 ${dir}/buildpaths.def)
  set(compile ${CXX} ${STANDARD} -fsyntax-only -I${dir} -I${SOURCE}/viewer)
  execute_process(COMMAND ${compile} ${SOURCE}/viewer/fractal/paths.cpp
                  RESULT_VARIABLE registryfailed ERROR_VARIABLE registrysaid)
  execute_process(COMMAND ${compile} ${samplingoptions_avx2} ${SOURCE}/viewer/fractal/kernels/avx2.cpp
                  RESULT_VARIABLE kernelfailed ERROR_VARIABLE kernelsaid)
  foreach(part IN ITEMS registry kernel)
    if(unknown STREQUAL none AND ${part}failed)
      message(SEND_ERROR "\"${features}\": the ${part} does not build:\n${${part}said}")
    elseif(NOT unknown STREQUAL none AND NOT ${part}said MATCHES "${unknown}")
      message(SEND_ERROR "\"${features}\": the ${part} builds without naming ${unknown}:\n"
                         "${${part}said}")
    endif()
  endforeach()
endforeach()
