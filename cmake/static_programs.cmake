# The static programs on musl (cmake/musl.cmake), built in the build tree's static/ for the musl
# triplet of this target's glibc one: the release archives' programs, which the package builds
# take and the suite can run. The build is configured here, so that a missing tool stops the
# configure, and built by the target static_programs, beside the rest.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
write_a_readme_target(target triplet "${CMAKE_CXX_LIBRARY_ARCHITECTURE}")
set(musl_target "${target_musl}")
if(NOT musl_target)
  message(FATAL_ERROR "no static programs on musl are made for '${CMAKE_CXX_LIBRARY_ARCHITECTURE}' "
                      "(cmake/targets.txt names no musl triplet for it)")
endif()
set(WRITE_A_README_STATIC_BIN ${PROJECT_BINARY_DIR}/static/bin)
include(${CMAKE_CURRENT_LIST_DIR}/programs_beside.cmake)
write_a_readme_programs_beside(static static_programs "The static programs on musl"
  --toolchain ${PROJECT_SOURCE_DIR}/cmake/musl.cmake
  -DWRITE_A_README_MUSL_TARGET=${musl_target} -DCMAKE_BUILD_TYPE=Release)
