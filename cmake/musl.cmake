# Static programs on musl, with Debian's clang 22, lld 22 and musl-dev for the musl triplet
# WRITE_A_README_MUSL_TARGET (x86_64-linux-musl, aarch64-linux-musl, arm-linux-musleabihf; Debian
# installs musl-dev for another architecture through dpkg's multiarch). The release archives and
# the images are built so: the programs carry musl (MIT) and the few pieces of GCC's runtime that
# the compiler calls (under its runtime library exception), and nothing under the LGPL.
#
# The sysroot is two links made in the build tree, to musl's headers and libraries: with
# --target alone clang would take glibc's headers and start files from /usr. GCC's crtbeginS.o
# and libgcc.a come from the GCC of the matching glibc triplet (a cross GCC for another
# architecture), by -B and -L alone, so that none of that GCC's glibc start files is taken. The
# C++ standard library is libc++'s headers alone: the programs link none of the C++ runtime.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WRITE_A_README_MUSL_TARGET)
if(NOT WRITE_A_README_MUSL_TARGET)
  message(FATAL_ERROR "cmake/musl.cmake: set WRITE_A_README_MUSL_TARGET, such as x86_64-linux-musl")
endif()
string(REGEX MATCH "^[^-]+" processor ${WRITE_A_README_MUSL_TARGET})
string(REPLACE "musl" "gnu" gcc_triplet ${WRITE_A_README_MUSL_TARGET})
set(target ${WRITE_A_README_MUSL_TARGET})
set(machine "")
if(processor STREQUAL "arm")
  # Debian's armhf baseline: ARMv7-A, VFPv3 with 16 double registers, Thumb-2.
  set(processor armv7l)
  set(target armv7a-linux-musleabihf)
  set(machine -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb)
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})

find_program(WRITE_A_README_MUSL_CLANG clang++-22)
find_program(WRITE_A_README_MUSL_LLD ld.lld-22)
file(GLOB gcc_runtime /usr/lib/gcc/${gcc_triplet}/*/crtbeginS.o
                      /usr/lib/gcc-cross/${gcc_triplet}/*/crtbeginS.o)
set(missing "")
if(NOT WRITE_A_README_MUSL_CLANG)
  list(APPEND missing clang-22 libc++-22-dev)
endif()
if(NOT WRITE_A_README_MUSL_LLD)
  list(APPEND missing lld-22)
endif()
if(NOT EXISTS /usr/lib/${WRITE_A_README_MUSL_TARGET}/libc.a)
  list(APPEND missing "musl-dev for ${WRITE_A_README_MUSL_TARGET}")
endif()
if(NOT gcc_runtime)
  list(APPEND missing "GCC's runtime for ${gcc_triplet} (g++, or g++-${gcc_triplet})")
endif()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "the static programs on musl need ${missing}")
endif()
list(GET gcc_runtime 0 gcc_runtime)
get_filename_component(gcc_runtime ${gcc_runtime} DIRECTORY)

set(sysroot ${CMAKE_BINARY_DIR}/musl-sysroot)
file(MAKE_DIRECTORY ${sysroot}/usr)
file(CREATE_LINK /usr/include/${WRITE_A_README_MUSL_TARGET} ${sysroot}/usr/include SYMBOLIC)
file(CREATE_LINK /usr/lib/${WRITE_A_README_MUSL_TARGET} ${sysroot}/usr/lib SYMBOLIC)
set(CMAKE_SYSROOT ${sysroot})
set(CMAKE_CXX_COMPILER ${WRITE_A_README_MUSL_CLANG})
set(CMAKE_CXX_COMPILER_TARGET ${target})
string(JOIN " " CMAKE_CXX_FLAGS_INIT -stdlib=libc++ ${machine})
string(JOIN " " CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=${WRITE_A_README_MUSL_LLD} -nostdlib++
       --rtlib=libgcc --unwindlib=none -B${gcc_runtime} -L${gcc_runtime})

include(${CMAKE_CURRENT_LIST_DIR}/cross-search.cmake)
