# The release packages of the installed tree, for the target's architecture: a .deb, a .tar.gz
# of the same programs and manual pages with README.md and LICENSE, and SHA256SUMS listing both.
# CPack stages the install; make_packages.cmake assembles both archives itself, with sorted
# members, fixed modes and owners, and the one date of the build, so that two builds of the same
# commit are identical byte for byte, whatever the builder's umask, directory or file system.
set(WRITE_A_README_MAINTAINER "write_a_readme maintainers <maintainers@write-a-readme.invalid>"
    CACHE STRING "Maintainer named in the packages")

# Debian's name and the archive's name of the target's architecture.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(debian_architecture amd64)
  set(archive_architecture x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(debian_architecture arm64)
  set(archive_architecture aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
  set(debian_architecture i386)
  set(archive_architecture i686)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(debian_architecture armhf)
  set(archive_architecture ${CMAKE_SYSTEM_PROCESSOR})
else()
  set(debian_architecture ${CMAKE_SYSTEM_PROCESSOR})
  set(archive_architecture ${CMAKE_SYSTEM_PROCESSOR})
endif()

# The Debian source packages of the runtime libraries a static program carries: the C library,
# the C++ library and the compiler's own (libgcc), found where the compiler takes them from.
set(built_using "")
find_program(DPKG_QUERY dpkg-query)
if(WRITE_A_README_STATIC AND DPKG_QUERY)
  set(sources "")
  foreach(archive libc.a libstdc++.a libc++.a libc++abi.a libgcc.a)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_FLAGS} -print-file-name=${archive}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
      continue()
    endif()
    file(REAL_PATH "${found}" found)
    execute_process(COMMAND ${DPKG_QUERY} -S ${found} OUTPUT_VARIABLE owner
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE unowned)
    if(unowned OR NOT owner MATCHES "^([^:, ]+)")
      continue()
    endif()
    execute_process(COMMAND ${DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})"
                            ${CMAKE_MATCH_1}
                    OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    list(APPEND sources "${source}")
  endforeach()
  # Only the C++ library the compiler links by default counts: libc++.a may be installed beside
  # libstdc++.a without being linked in.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-stdlib=libc\\+\\+")
    list(FILTER sources EXCLUDE REGEX "^llvm-toolchain")
  endif()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  list(JOIN sources ", " built_using)
endif()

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
set(CPACK_WRITE_A_README_BUILT_USING "${built_using}")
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
    "Named pipes and devices are passed over without being opened."
    ""
    "Any failure ends the run with one message naming the operation, the path and"
    "the system's reason, and exit status 2.")

configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog
               @ONLY)
include(CPack)
