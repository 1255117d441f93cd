# A Linux target of cmake/targets.txt, named by WRITE_A_README_TARGET (the presets set it), built
# with Debian's cross compiler for its triplet (Debian: g++-TRIPLET). Where the target names an
# emulator (Debian: qemu-user), the suite runs its programs under it, on the target's page size,
# through CMAKE_CROSSCOMPILING_EMULATOR; without one they run natively (i686 on x86-64).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WRITE_A_README_TARGET)
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
write_a_readme_target(target name "${WRITE_A_README_TARGET}")
if(NOT target_found)
  message(FATAL_ERROR "cmake/targets.txt names no target '${WRITE_A_README_TARGET}' (set "
                      "WRITE_A_README_TARGET to one of its names)")
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${target_processor})
set(CMAKE_CXX_COMPILER ${target_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${target_triplet})
include(${CMAKE_CURRENT_LIST_DIR}/cross-search.cmake)
# -L: where the target's dynamic loader and libraries are, for anything not linked statically.
write_a_readme_emulator(CMAKE_CROSSCOMPILING_EMULATOR target -L /usr/${target_triplet})
