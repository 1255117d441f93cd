# A Linux target built with Debian's cross compiler for the triplet WRITE_A_README_TARGET
# (Debian: g++-TRIPLET), for the processor WRITE_A_README_TARGET_PROCESSOR. Where
# WRITE_A_README_QEMU names an emulator (Debian: qemu-user), the suite runs the target's programs
# under it, through CMAKE_CROSSCOMPILING_EMULATOR; without one they run natively (i686 on x86-64).
# The presets set all three.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WRITE_A_README_TARGET
     WRITE_A_README_TARGET_PROCESSOR WRITE_A_README_QEMU)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${WRITE_A_README_TARGET_PROCESSOR})
set(CMAKE_CXX_COMPILER ${WRITE_A_README_TARGET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${WRITE_A_README_TARGET})
include(${CMAKE_CURRENT_LIST_DIR}/cross-search.cmake)
if(WRITE_A_README_QEMU)
  find_program(WRITE_A_README_QEMU_PROGRAM ${WRITE_A_README_QEMU})
  if(WRITE_A_README_QEMU_PROGRAM)
    # -L: where the target's dynamic loader and libraries are, for anything not linked statically.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${WRITE_A_README_QEMU_PROGRAM} -L /usr/${WRITE_A_README_TARGET})
  endif()
endif()
