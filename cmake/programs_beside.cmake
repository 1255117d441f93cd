# A build of the two programs alone beside this one, in the build tree's DIRECTORY, with the
# further arguments (a toolchain, cache settings) given after COMMENT: configured here, so that a
# missing tool or a refused declaration stops this configure with COMMENT and what it said, and
# built by the target TARGET, beside the rest.
include_guard(GLOBAL)
function(write_a_readme_programs_beside directory target comment)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${PROJECT_BINARY_DIR}/${directory}
            -G ${CMAKE_GENERATOR} -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
            -DWRITE_A_README_TESTS=OFF
            -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR} ${ARGN}
    OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${comment}:\n${said}")
  endif()
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR}/${directory}
            --target readme_action readme_action_report
    COMMENT "${comment}" USES_TERMINAL VERBATIM)
endfunction()
