# The programs built against POSIX and XSI declarations alone (WRITE_A_README_POSIX_ONLY), with
# this build's compilers and flags, in the build tree's posix/: a second set of programs that one
# build of the suite runs too, pointed at them by READMEACTION_TEST_PROGRAMS (the libcxx
# workflow's second test step). The build is configured here, so that a compiler or C library
# that still declares Linux's extras stops the configure, and built by the target posix_programs,
# beside the rest.
include_guard(GLOBAL)
set(WRITE_A_README_POSIX_BIN ${PROJECT_BINARY_DIR}/posix/bin)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${PROJECT_BINARY_DIR}/posix
          -G ${CMAKE_GENERATOR} -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
          -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
          -DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}
          -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DWRITE_A_README_POSIX_ONLY=ON
          -DWRITE_A_README_TESTS=OFF
          -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
  OUTPUT_VARIABLE posix_configure ERROR_VARIABLE posix_configure RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the programs on POSIX declarations alone:\n${posix_configure}")
endif()
add_custom_target(posix_programs ALL
  COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR}/posix
          --target readme_action readme_action_report
  COMMENT "The programs on POSIX declarations alone" USES_TERMINAL VERBATIM)
