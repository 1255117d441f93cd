# Packages of the installed tree: `cpack -G DEB` for an installable .deb, `cpack -G TGZ` for a
# .tar.gz of the same files.
set(WRITE_A_README_MAINTAINER "write_a_readme maintainers <maintainers@write-a-readme.invalid>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME "readme-action")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "write_a_readme")
set(CPACK_PACKAGE_CONTACT ${WRITE_A_README_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CI step that writes README.md and reports the directory")
set(CPACK_PACKAGE_DESCRIPTION "readme_action writes README.md, holding the 8 bytes '# Readme', \
into the working directory. readme_action_report does the same, then reports the content of \
every entry that is not a directory and the directory's path to standard error.")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${WRITE_A_README_MAINTAINER})
# Static programs need nothing; dynamic ones depend on what dpkg-shlibdeps finds.
if(NOT WRITE_A_README_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")
include(CPack)
