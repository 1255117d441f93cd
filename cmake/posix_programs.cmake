# The programs built against POSIX and XSI declarations alone (WRITE_A_README_POSIX_ONLY), with
# this build's compilers and flags, in the build tree's posix/: a second set of programs that one
# build of the suite runs too, pointed at them by READMEACTION_TEST_PROGRAMS (the libcxx
# workflow's second test step). A compiler or C library that still declares Linux's extras stops
# the configure.
include_guard(GLOBAL)
set(WRITE_A_README_POSIX_BIN ${PROJECT_BINARY_DIR}/posix/bin)
include(${CMAKE_CURRENT_LIST_DIR}/programs_beside.cmake)
write_a_readme_programs_beside(posix posix_programs "The programs on POSIX declarations alone"
  -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
  -DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}
  -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DWRITE_A_README_POSIX_ONLY=ON)
