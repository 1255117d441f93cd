# The lint tools' verdicts, each a test labelled "lint": the sources against .clang-format and the
# manual pages as mandoc reads them (lintian's verdict on the .deb is the package build's own
# test). A lint build asks for the tools, so that none of the checks goes missing unseen.
# One clang-format for every machine: each version formats some constructs its own way (requires
# clauses, braced initialisers), so the check is made by the version the sources follow, which
# Debian 12 and 13 both ship.
find_program(CLANG_FORMAT NAMES clang-format-22 REQUIRED)
file(GLOB_RECURSE formatted_sources CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/_examples/*.cpp ${PROJECT_SOURCE_DIR}/_examples/*.hpp
     ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.hpp
     ${PROJECT_SOURCE_DIR}/fuzz/*.cpp)
add_test(NAME source_formatting COMMAND ${CLANG_FORMAT} --dry-run --Werror ${formatted_sources})

find_program(MANDOC mandoc REQUIRED)
add_test(NAME manual_pages_lint COMMAND ${MANDOC} -Tlint -W warning ${WRITE_A_README_MANUAL_PAGES})
set_tests_properties(source_formatting manual_pages_lint PROPERTIES LABELS lint)
