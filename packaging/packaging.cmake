# The release packages of the installed tree, for the target's architecture: a .deb, whose
# programs use the system's C library, a .tar.gz of the static programs and the manual pages, for
# any Linux, and a list of both artefacts' SHA-256 sums.
# CPack stages the install; make_packages.cmake assembles both archives itself, with sorted
# members, fixed modes and owners, and the one date of the build, so that two builds of the same
# commit are identical byte for byte, whatever the builder's umask, directory or file system.
set(WRITE_A_README_MAINTAINER "write_a_readme maintainers <maintainers@write-a-readme.invalid>"
    CACHE STRING "Maintainer named in the packages")

# A build for the release packages (the package workflows) needs dpkg-dev's tools, and says so at
# configure rather than deep in the packaging step. Other builds package only in the package test,
# which skips where they are missing.
option(WRITE_A_README_PACKAGES "Configure for the release packages (needs dpkg-dev)" OFF)
find_program(DPKG_ARCHITECTURE dpkg-architecture)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(DPKG_DEB dpkg-deb)
if(WRITE_A_README_PACKAGES AND NOT (DPKG_ARCHITECTURE AND DPKG_SHLIBDEPS AND DPKG_DEB))
  message(FATAL_ERROR "The packages need dpkg-architecture, dpkg-shlibdeps and dpkg-deb: install "
                      "dpkg-dev (apt-get install dpkg-dev)")
endif()
# The release packages' bills of materials (packaging/make_sbom.py) need Python 3; the package
# test of other builds packages without them.
if(WRITE_A_README_PACKAGES)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_FOUND)
    message(FATAL_ERROR "The packages' bills of materials need Python 3: install python3 "
                        "(apt-get install python3)")
  endif()
  set(CPACK_WRITE_A_README_SBOM_PYTHON ${Python3_EXECUTABLE})
endif()

# Debian's name of the target's architecture, from the target's multiarch triplet, which tells
# armel from armhf and one byte order of mips from the other where the processor's name cannot;
# the archive is named for the processor.
set(archive_architecture ${CMAKE_SYSTEM_PROCESSOR})
set(debian_architecture "")
if(DPKG_ARCHITECTURE AND CMAKE_CXX_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND ${DPKG_ARCHITECTURE} -t ${CMAKE_CXX_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE debian_architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
# A toolchain without a multiarch triplet (Zig's, Apple's) gets no .deb: only a package build
# stops for it.
if(NOT debian_architecture AND WRITE_A_README_PACKAGES)
  message(FATAL_ERROR "no Debian architecture for the target triplet "
                      "'${CMAKE_CXX_LIBRARY_ARCHITECTURE}'")
elseif(NOT debian_architecture)
  message(STATUS "No Debian architecture for this target: the packages are left out of its tests")
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(AMD64|amd64)$")
  set(archive_architecture x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm64|ARM64)$")
  set(archive_architecture aarch64)
endif()
# A target of cmake/targets.txt is named there as Debian names it: a line that says otherwise
# stops the configure, so that the table cannot drift from what dpkg knows.
include(${PROJECT_SOURCE_DIR}/cmake/targets.cmake)
write_a_readme_target(target triplet "${CMAKE_CXX_LIBRARY_ARCHITECTURE}")
if(target_found AND debian_architecture AND NOT target_debian STREQUAL debian_architecture)
  message(FATAL_ERROR "cmake/targets.txt names ${CMAKE_CXX_LIBRARY_ARCHITECTURE} '${target_debian}', "
                      "dpkg-architecture '${debian_architecture}'")
endif()
# Kept for tests/cross_builds.sh, which prints each target's name.
set(WRITE_A_README_DEBIAN_ARCHITECTURE "${debian_architecture}" CACHE INTERNAL "")
# The Debian revision: raised by a rebuild of the same upstream version (a new C++ runtime, say).
set(WRITE_A_README_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the package's version")
set(debian_version ${PROJECT_VERSION}-${WRITE_A_README_DEBIAN_REVISION})

set(CPACK_PACKAGE_NAME "readme-action")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "write_a_readme")
set(CPACK_PACKAGE_CONTACT ${WRITE_A_README_MAINTAINER})
set(CPACK_PACKAGE_FILE_NAME
    "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-linux-${archive_architecture}")
# Values reach CPack exactly as written here, quotes and semicolons too.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/make_packages.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Directories the install makes on the way take these, not the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# What make_packages.cmake needs; CPack hands every CPACK_ variable on.
set(CPACK_WRITE_A_README_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_WRITE_A_README_BINARY_DIR ${PROJECT_BINARY_DIR})
set(CPACK_WRITE_A_README_EPOCH ${WRITE_A_README_EPOCH})
set(CPACK_WRITE_A_README_MAINTAINER ${WRITE_A_README_MAINTAINER})
set(CPACK_WRITE_A_README_DEBIAN_ARCHITECTURE ${debian_architecture})
set(CPACK_WRITE_A_README_DEBIAN_VERSION ${debian_version})
set(CPACK_WRITE_A_README_ARCHIVE_ARCHITECTURE ${archive_architecture})
# Where a cross toolchain keeps the target's libraries.
if(CMAKE_CROSSCOMPILING)
  set(CPACK_WRITE_A_README_CROSS_LIBRARIES ${CMAKE_FIND_ROOT_PATH}/lib)
endif()
set(CPACK_WRITE_A_README_STATIC ${WRITE_A_README_STATIC})
# llvm-strip 14 refuses the static programs that GNU ld links (clang's builds); binutils' strip,
# where there is one, takes them.
set(strip ${CMAKE_STRIP})
if(CMAKE_STRIP MATCHES "llvm-strip")
  find_program(BINUTILS_STRIP strip)
  if(BINUTILS_STRIP)
    set(strip ${BINUTILS_STRIP})
  endif()
endif()
set(CPACK_WRITE_A_README_STRIP ${strip})
set(CPACK_WRITE_A_README_SUMMARY "CI step that writes README.md and reports the directory")
# Each line of the long description within 80 columns, as Debian's tools want it.
set(CPACK_WRITE_A_README_DESCRIPTION
    "readme_action writes the file README.md, holding exactly the 8 bytes"
    "\"# Readme\", into the working directory of a CI step, and exits."
    ""
    "readme_action_report does the same, then reports to standard error the line"
    "\"ran stuff\", the whole content of every entry of the working directory that"
    "is not a directory, in byte order of names, and the directory's path."
    "Named pipes and devices are passed over, never read and never waited on."
    ""
    "Any failure ends the run with one message naming the operation, the path and"
    "the system's reason, and exit status 2.")

# The .tar.gz's static programs, built on musl in the build tree's static/.
if(WRITE_A_README_PACKAGES)
  include(${PROJECT_SOURCE_DIR}/cmake/static_programs.cmake)

  # The package build's own tests, run after its package step on what that step made: the
  # artefacts install and run, and lintian's and hardening-check's verdicts on the .deb (which
  # skip, saying so, where those tools are missing).
  add_test(NAME packages_install_and_run
           COMMAND ${PROJECT_SOURCE_DIR}/tests/package_test.sh ${PROJECT_BINARY_DIR}
                   ${PROJECT_VERSION} ${debian_version} ${debian_architecture}
                   ${CMAKE_CROSSCOMPILING_EMULATOR})
  add_test(NAME package_lintian COMMAND ${PROJECT_SOURCE_DIR}/tests/package_lint.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(packages_install_and_run package_lintian PROPERTIES SKIP_RETURN_CODE 77)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog
               @ONLY)
include(CPack)
