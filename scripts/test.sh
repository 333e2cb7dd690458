#!/usr/bin/env bash
# Builds everything and runs every test, then the reliability gates: the suite
# again under sanitizers, static analysis and valgrind. Each test program that
# needs X starts its own private Xvfb on a free display and stops it when it ends.
#   scripts/test.sh [STAGE...]    (default: every stage, in the order below)
# Each stage says so as it starts, and builds what it needs; scripts/test.sh
# --help lists them.
set -euo pipefail
cd "$(dirname "$0")/.."

# The stages, in the order of a whole run, and what each does.
stages=(native bench arm64 asan tsan static valgrind package)
declare -A does=(
  [native]="build and ctest; the exporter and the engine's tests link no X or GL, the follower no GL"
  [bench]="every benchmark once, briefly"
  [arm64]="cross-build for 64-bit ARM, and the display-less tests under qemu-aarch64"
  [asan]="the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer"
  [tsan]="the threaded tests under ThreadSanitizer"
  [static]="clang-tidy and cppcheck"
  [valgrind]="three display-less tests under valgrind"
  [package]="the Debian packages made, checked, installed, run and removed"
)

usage() {
  echo "usage: scripts/test.sh [STAGE...]   (none: all, in this order)"
  for stage in "${stages[@]}"; do printf '  %-9s %s\n' "$stage" "${does[$stage]}"; done
}

# The native build that most stages read: the programs, the tests and the
# benchmarks, and compile_commands.json for the static checks.
nativebuild() {
  cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLDSCOPE_BENCHMARKS=ON
  cmake --build build/test -j"$jobs"
}

stage_native() {
  nativebuild
  ctest --test-dir build/test --output-on-failure -j"$jobs"

  # The exporter and the engine's own tests link no X or GL library, and
  # the follower, which carries out the viewer's keys, no GL library.
  for program in foldscope-export tests/fractal_test tests/sampler_oracle_test \
    tests/sampler_threads_test tests/palette_test; do
    if readelf -d "build/test/$program" | grep -E 'NEEDED.*\[lib(X|GL|OpenGL|GLX|GLU|xcb)'; then
      echo "test.sh: $program links an X or GL library" >&2
      exit 1
    fi
  done
  if readelf -d build/test/foldscope-follow | grep -E 'NEEDED.*\[lib(GL|OpenGL|GLX|GLU|EGL)'; then
    echo "test.sh: foldscope-follow links a GL library" >&2
    exit 1
  fi
}

# Every benchmark once, briefly, so that none rots; no timing is judged here
# (scripts/bench.sh measures). The sampling rows' JSON also feeds the
# scripts that print their tables and draw their plots, into build/test.
stage_bench() {
  nativebuild
  build/test/bench/sampling_bench --benchmark_min_time=0.001 --benchmark_out_format=json \
    --benchmark_out=build/test/sampling.json
  bench/tables.py build/test/sampling.json build/test/sampling.json >build/test/sampling-tables.md
  bench/plot.py build/test/sampling.json build/test/sampling.png build/test/threads.png
  # (The start-up cloud drawn as cubes or spheres takes seconds and most of a
  # minute a frame under the software rasteriser: those rows are bench.sh's.)
  build/test/bench/viewer_bench --benchmark_min_time=0.001 \
    --benchmark_filter='-frame_draw_screen/(cubes|spheres)/startup'
  build/test/bench/export_bench --benchmark_min_time=0.001
  # (The surface's rows above a 256 grid take seconds to minutes: bench.sh's.)
  build/test/bench/surface_bench --benchmark_filter='/(64|256)/|/1core'
  build/test/bench/volume_bench --benchmark_filter='fog/(256|512)|levelset/512|fog_attributes/256/|levelset_attributes/512/'
  # The mesher beside Flying Edges, at 64 only, and its table.
  /usr/bin/python3 bench/flyingedges.py build/test/bench build/test/flyingedges.json --grids 64 --runs 1
  /usr/bin/python3 bench/flyingedges_table.py build/test/flyingedges.json >build/test/flyingedges-table.md
}

# 64-bit ARM: everything cross-built, warnings as errors, and the tests
# that need no display and sample little run under qemu-aarch64, threaded:
# they link the engine alone and are linked statically (the emulator runs the
# threads of static programs only). There the compilers like to fuse
# multiply-adds: every path must still give the records of plain
# double-precision arithmetic, and the field its values. (The command and
# soak tests sample the start-up cloud hundreds of times: minutes emulated.)
stage_arm64() {
  scripts/deps.sh arm64
  cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLDSCOPE_WERROR=ON -DFOLDSCOPE_BENCHMARKS=ON
  cmake --build build/arm64 -j"$jobs"
  ctest --test-dir build/arm64 --output-on-failure -j"$jobs" \
    -R '^(fractal_test|palette_test|sampler_threads_test|field_oracle_test|cells_test)$'
  # The oracle, emulated, in three programs side by side (about 3 minutes on
  # 15 processors; the whole of it, one program, took 7). Its whole table of
  # configurations for the plain loop and NEON on 1, 2, 3, 7 and all threads:
  # the records are what the emulation proves. Of the placements in a cache
  # line and the buffer's end, which run the driver's code written once for
  # every processor (the oracle's x86-64 run has them all) at 10 to 60 s a row
  # emulated: every placement on all threads, two on one thread (the one that
  # streams records past the cache, in NEON's own stores), and the buffer's
  # end on NEON on one thread (which streams) and on all.
  printf '%s\n' 'Table/*:Choice.*' \
    'InALine/*/allthreads_*:InALine/*/1threads_at0:InALine/*/1threads_at8' \
    'Paths/*/neon_1threads:Paths/*/neon_allthreads' |
    xargs -P3 -I{} qemu-aarch64 build/arm64/tests/sampler_oracle_test --gtest_brief=1 \
      --gtest_filter={}
  # The benchmark's rows that need no thread, once, briefly, so that none rots
  # (it links the benchmark library dynamically, whose threads the emulator
  # does not run); no figure under emulation means anything.
  qemu-aarch64 -L /usr/aarch64-linux-gnu build/arm64/bench/sampling_bench --benchmark_min_time=0.001 \
    --benchmark_filter='^(sample/startup/(plain|neon/1/warm)|(limit|latency)/(sqrt|div|fp|records))'
}

# The whole suite again under ASan and UBSan, each program stopping at its
# first report. Mesa's driver is unloaded when a display
# closes, which leaves its own leaks nameless; preloaded, it stays, and
# tests/lsan.supp names it (the sanitizer runtime then is not first in line).
stage_asan() {
  cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLDSCOPE_SANITIZE=ON
  cmake --build build/asan -j"$jobs"
  LD_PRELOAD=/usr/lib/$(gcc -print-multiarch)/dri/swrast_dri.so \
    ASAN_OPTIONS=halt_on_error=1:verify_asan_link_order=0 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
    ctest --test-dir build/asan --output-on-failure -j"$jobs"
}

# ThreadSanitizer: the tests that need no display, among them those of the
# sampler's threads; the oracle on the thread counts that share work, with
# the buffer-sized grids on all threads only (single-threaded it has nothing
# to race); the field's threads; and the exporter's mesher, sampling, meshing
# and writing on threads of its own, on 2, 3 and every processor, with the
# attributes too.
stage_tsan() {
  cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLDSCOPE_TSAN=ON
  cmake --build build/tsan -j"$jobs"
  local -x TSAN_OPTIONS=halt_on_error=1
  ctest --test-dir build/tsan --output-on-failure -j"$jobs" \
    -R '^(fractal_test|sampler_threads_test|commands_test|soak_test|field_oracle_test)$'
  build/tsan/tests/surface_test --gtest_brief=1 --gtest_filter='Surface.SameBytesOnAnyNumberOfProcessors'
  build/tsan/tests/volume_test --gtest_brief=1 --gtest_filter='Volume.SameBytes*'
  build/tsan/tests/attributes_test --gtest_brief=1 --gtest_filter='Attributes.SameBytes*'
  build/tsan/tests/sampler_oracle_test --gtest_brief=1 \
    --gtest_filter='Table/*_2threads_*:Table/*_allthreads_*:Paths/*_allthreads-*beyond_the_buffer'
}

# Static analysis: clang-tidy (.clang-tidy) and cppcheck; any finding fails.
# cppcheck's useStlAlgorithm is off: it asks for std::transform or
# std::accumulate in place of three-line loops that read as plainly.
stage_static() {
  nativebuild
  run-clang-tidy -p build/test -quiet -j"$jobs" "$PWD/(viewer|demo|export|follow|tests|bench|tools)/" \
    >build/test/clang-tidy.log 2>&1 || { sed 's/\x1b\[[0-9;]*m//g' build/test/clang-tidy.log; exit 1; }
  cppcheck --project=build/test/compile_commands.json --quiet --error-exitcode=1 -j"$jobs" \
    --enable=warning,style,performance,portability --library=googletest,opengl,posix \
    --inline-suppr --suppress=useStlAlgorithm
}

# The unit tests that need no display, under valgrind's memcheck.
stage_valgrind() {
  nativebuild
  printf '%s\n' fractal_test palette_test commands_test |
    xargs -P"$jobs" -I{} valgrind -q --error-exitcode=1 --leak-check=full \
      --errors-for-leak-kinds=definite build/test/tests/{} --gtest_brief=1
}

# The Debian packages: made as the README says, checked with Debian's
# own tools, each installed alone, its programs run and its manual pages
# found, then removed without a trace.
stage_package() {
  nativebuild
  scripts/package.sh build/package
  viewerdeb=$(echo build/package/foldscope_*.deb)
  exporterdeb=$(echo build/package/foldscope-export_*.deb)
  blenderdeb=$(echo build/package/foldscope-blender_*.deb)
  # Nothing at warning level or above: each such tag is fixed, or overridden
  # with a comment that says why (none is).
  lintian --fail-on error,warning "$viewerdeb" "$exporterdeb" "$blenderdeb"
  # The menu entry without a single error, warning or hint.
  validated=$(desktop-file-validate packaging/foldscope.desktop)
  [ -z "$validated" ] || { echo "$validated"; exit 1; }
  (
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600)
    # One check at a time on this machine: another run's install or removal
    # would pull a package from under this one's checks.
    exec 9>"${TMPDIR:-/tmp}/foldscope-package-check.lock"
    flock 9
    for package in foldscope foldscope-export foldscope-blender; do
      if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        echo "test.sh: $package is installed here already; remove it, and this check installs and removes it again" >&2
        exit 1
      fi
    done

    # installed PACKAGE DEB CHECK...: installs the package alone, runs the
    # check, and removes the package with whatever its installation brought
    # along, so the machine is left as it was found, failed check or not; then
    # every file of the package must be gone (a directory that stays holds
    # others' files). The packages it brings along are in $brought meanwhile.
    installed() {
      local package=$1 deb=$2 files
      shift 2
      brought=$(apt-get install -s "./$deb" | awk -v p="$package" '$1 == "Inst" && $2 != p { print $2 }')
      trap '"${apt[@]}" remove "$package" $brought >/dev/null' EXIT
      "${apt[@]}" install --no-install-recommends "./$deb"
      files=$(dpkg -L "$package")
      "$@"
      "${apt[@]}" remove "$package" $brought
      trap - EXIT
      while read -r path; do
        if [ -d "$path" ] && [ -z "$(ls -A "$path")" ] || [ -f "$path" ] || [ -L "$path" ]; then
          echo "test.sh: $path is left behind after $package was removed" >&2
          exit 1
        fi
      done <<<"$files"
    }

    # The exporter needs no display, and writes the start-up cloud.
    exportercheck() {
      local cloud
      cloud=$(mktemp -d)
      (cd "$cloud" && env -u DISPLAY /usr/bin/foldscope-export -q && head -c 4 foldscope.ply | grep -qx ply)
      rm -r "$cloud"
      man -w foldscope-export
    }
    # On a machine with nothing installed, the exporter would bring no X or
    # GL library (the viewer brings dozens).
    display=$(apt-get install -s -o Dir::State::status=/dev/null "./$exporterdeb" |
      awk '$1 == "Inst" { print $2 }' | grep -E '^(libx|libgl|libegl|libopengl|libdrm|libllvm|libwayland|mesa)' || true)
    [ -z "$display" ] || { echo "test.sh: foldscope-export would bring in" $display >&2; exit 1; }
    installed foldscope-export "$exporterdeb" exportercheck

    viewercheck() {
      build/test/tests/package_test
      man -w foldscope foldscope-follow foldscope-demo
    }
    installed foldscope "$viewerdeb" viewercheck

    # Blender finds the add-on where the package puts it: enabled by the
    # README's command (into a user configuration of the check's own), it is
    # on at the next start, and its render entry renders a small fog.
    blendercheck() {
      local home
      home=$(mktemp -d)
      (
        cd "$home"
        export BLENDER_USER_CONFIG=$home/config
        blender -b --python-expr \
          "import bpy; bpy.ops.preferences.addon_enable(module='io_foldscope'); bpy.ops.wm.save_userpref()" \
          >/dev/null
        blender -b --python-exit-code 1 --python-expr \
          "import bpy; assert 'io_foldscope' in bpy.context.preferences.addons" >/dev/null
        "$OLDPWD/build/test/foldscope-export" -q -n 24 --lowcut 5 --highcut 11 -o fog.vdb
        blender -b --python-exit-code 1 -P /usr/share/blender/scripts/addons/io_foldscope/render.py -- \
          fog.vdb fog.png --size 64x48 --samples 1 >/dev/null
        [ -s fog.png ]
      )
      rm -r "$home"
    }
    installed foldscope-blender "$blenderdeb" blendercheck
  )
}

chosen=("$@")
[ $# -gt 0 ] || chosen=("${stages[@]}")
for stage in "${chosen[@]}"; do
  case "$stage" in
    -h | --help) usage; exit 0 ;;
  esac
  if [ -z "${does[$stage]+known}" ]; then
    echo "scripts/test.sh: no stage $stage" >&2
    usage >&2
    exit 2
  fi
done

scripts/deps.sh test
export LIBGL_ALWAYS_SOFTWARE=1
jobs=$(nproc)
for stage in "${chosen[@]}"; do
  echo "== $stage: ${does[$stage]}"
  "stage_$stage"
done
