# Run by CPack's External generator once it has staged the install under /usr: assembles the
# .deb and the .tar.gz from the staged tree and lists both artefacts' SHA-256 sums. The .deb
# takes the programs built on the system's C library, the .tar.gz the static ones on musl, from
# the build tree's static/; each names the third-party code its programs carry, as their link
# maps show it.
#
# Nothing in either archive depends on the builder's machine: members are sorted by name, owned
# by root, of mode 0755 (directories and programs) or 0644, and dated SOURCE_DATE_EPOCH;
# Installed-Size is counted from file sizes, not from the blocks a file system happens to use.
cmake_minimum_required(VERSION 3.25)

set(ENV{SOURCE_DATE_EPOCH} ${CPACK_WRITE_A_README_EPOCH})
set(name ${CPACK_PACKAGE_NAME})
set(version ${CPACK_PACKAGE_VERSION})
set(deb_version ${CPACK_WRITE_A_README_DEBIAN_VERSION})
set(bin ${CPACK_WRITE_A_README_BINARY_DIR}/bin)
set(program_names readme_action readme_action_report)
set(architecture ${CPACK_WRITE_A_README_DEBIAN_ARCHITECTURE})
set(source ${CPACK_WRITE_A_README_SOURCE_DIR})
set(staged ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(work ${CPACK_TOPLEVEL_DIRECTORY}/assembly)
# The release directory: the artefacts and their sums, nothing else.
set(output ${CPACK_PACKAGE_DIRECTORY}/release)
file(REMOVE_RECURSE ${work} ${output})
file(MAKE_DIRECTORY ${work} ${output})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: ${failed}")
  endif()
endfunction()

function(gzip_file from to)
  run(sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip_file ${from} ${to})
endfunction()

# Sets every directory and file under `root` to 0755 or 0644 (0755 for programs),
# and its time to the build's date.
function(normalize root)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true ${root}/*)
  run(touch -h -d @${CPACK_WRITE_A_README_EPOCH} ${root} ${entries})
  foreach(entry ${root} ${entries})
    if(IS_SYMLINK ${entry})
      continue()
    elseif(IS_DIRECTORY ${entry} OR entry MATCHES "/bin/[^/]+$")
      file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
endfunction()

# The files of others that the linker took into the programs that `maps` describe: the archives
# whose members it took ("ARCHIVE(MEMBER)"), and the object files it took whole, the C library's
# and the compiler's start files, which lld names with a section ("FILE.o:(SECTION)") and GNU ld
# loads ("LOAD FILE.o"), but for the project's own, which the build names by relative paths. The
# shared libraries GNU ld loads put nothing in the programs: those they need are the .deb's
# dependencies.
function(linked_files out)
  set(files "")
  foreach(map ${ARGN})
    if(NOT EXISTS ${map})
      message(FATAL_ERROR "${map} is missing: what the programs carry cannot be named")
    endif()
    file(STRINGS ${map} lines REGEX "\\.a\\(|\\.o:\\(|^LOAD [^ ]+\\.o$")
    foreach(line IN LISTS lines)
      if(line MATCHES "^LOAD ([^ ]+\\.o)$")
        set(found ${CMAKE_MATCH_1})
      else()
        string(REGEX MATCHALL "[^ ()]+\\.a\\(|[^ ()]+\\.o:\\(" found "${line}")
      endif()
      foreach(file IN LISTS found)
        string(REGEX REPLACE ":?\\($" "" file "${file}")
        if(IS_ABSOLUTE ${file} AND NOT file MATCHES "libwrite_a_readme\\.a$")
          file(REAL_PATH ${file} file)
          list(APPEND files ${file})
        endif()
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The licence family of each archive the .deb's programs carry beside the shared C library, in a
# fixed order: the C library's smallest static part (glibc: 32-bit x86's libc_nonshared.a) and
# GCC's runtime helpers (gcc: 32-bit Arm's division). The C++ runtime is never linked: the
# programs are built without exceptions and RTTI, and an archive of it, or of anything else
# nobody named, stops the build.
function(licence_families out)
  set(families "")
  foreach(archive ${ARGN})
    get_filename_component(archive_name ${archive} NAME)
    if(archive_name MATCHES "^lib(c|c_nonshared|m|pthread|dl|rt)\\.a$")
      list(APPEND families glibc)
    elseif(archive_name MATCHES "^lib(gcc|gcc_eh)\\.a$")
      list(APPEND families gcc)
    else()
      message(FATAL_ERROR "no licence is known for ${archive}, which the programs carry")
    endif()
  endforeach()
  set(ordered "")
  foreach(family glibc gcc)
    if(family IN_LIST families)
      list(APPEND ordered ${family})
    endif()
  endforeach()
  set(${out} ${ordered} PARENT_SCOPE)
endfunction()

# The Debian package that installed `file`, as dpkg names it for one architecture
# ("musl-dev:arm64"), into `out`.
function(owning_package out file)
  execute_process(COMMAND dpkg-query -S ${file} OUTPUT_VARIABLE owner
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE unowned)
  if(unowned OR NOT owner MATCHES "^([^ ,]+): ")
    message(FATAL_ERROR "${file} belongs to no Debian package: what the programs carry cannot "
                        "be named")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

set(family_names_glibc "the GNU C Library (glibc)")
set(family_names_gcc "the GCC runtime library (libgcc)")
set(family_licences_glibc "LGPL-2.1+")
set(family_licences_gcc "GPL-3+ with GCC-exception-3.1")
set(family_holders_glibc "1991-2023 Free Software Foundation, Inc.")
set(family_holders_gcc "1991-2023 Free Software Foundation, Inc.")

# What the .tar.gz's static programs and the .deb's carry.
set(static_bin ${CPACK_WRITE_A_README_BINARY_DIR}/static/bin)
set(tar_maps "")
set(deb_maps "")
set(deb_programs "")
foreach(program ${program_names})
  list(APPEND tar_maps ${static_bin}/${program}.map)
  if(CPACK_WRITE_A_README_STATIC)
    list(APPEND deb_maps ${bin}/${program}_dynamic.map)
    list(APPEND deb_programs ${bin}/${program}_dynamic)
  else()
    list(APPEND deb_maps ${bin}/${program}.map)
    list(APPEND deb_programs ${bin}/${program})
  endif()
endforeach()
# The .deb's programs link the system's C library as a shared library; what a target still links
# in statically is the compiler's and the C library's smallest part: their start files, and
# archives such as 32-bit x86's libc_nonshared.a, whose families the copyright file names.
linked_files(deb_files ${deb_maps})
set(deb_archives ${deb_files})
list(FILTER deb_archives INCLUDE REGEX "\\.a$")
licence_families(deb_families ${deb_archives})

# The installed tree both archives share: the programs stripped of what a user never needs (the
# symbols, and the compiler's .comment), the compressed manual pages.
set(tree ${work}/tree)
file(COPY ${staged}/ DESTINATION ${tree})
file(GLOB programs ${tree}/bin/*)
foreach(program ${programs})
  run(${CPACK_WRITE_A_README_STRIP} --strip-all --remove-section=.comment ${program})
endforeach()

# The .deb.
set(deb_root ${work}/deb)
set(doc ${deb_root}/usr/share/doc/${name})
file(COPY ${tree}/ DESTINATION ${deb_root}/usr)
foreach(program ${program_names})
  list(POP_FRONT deb_programs built)
  configure_file(${built} ${deb_root}/usr/bin/${program} COPYONLY)
  run(${CPACK_WRITE_A_README_STRIP} --strip-all --remove-section=.comment
      ${deb_root}/usr/bin/${program})
endforeach()

# The copyright file: the project's own code, and each family of code linked in statically.
set(holder_list "")
set(licences "MIT")
set(carried "")
set(paragraphs "")
foreach(family ${deb_families})
  list(APPEND holder_list "${family_holders_${family}}")
  string(APPEND licences " and ${family_licences_${family}}")
  list(APPEND carried "${family_names_${family}}")
  file(READ ${source}/packaging/licences/${family} paragraph)
  string(APPEND paragraphs "\n${paragraph}")
endforeach()
list(REMOVE_DUPLICATES holder_list)
set(holders "")
foreach(holder IN LISTS holder_list)
  string(APPEND holders " ${holder}\n")
endforeach()
set(comment "")
if(carried)
  list(JOIN carried " and " carried)
  set(comment "Comment:\n The programs use the system's C library, and carry small parts of\n ${carried},\n linked in statically.\n")
endif()
file(READ ${source}/packaging/licences/mit mit)
file(WRITE ${doc}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: write_a_readme\n"
     "Upstream-Contact: ${CPACK_WRITE_A_README_MAINTAINER}\n"
     "\n"
     "Files: *\n"
     "Copyright: 2026 the write_a_readme authors\n"
     "License: MIT\n"
     "\n"
     "Files: usr/bin/*\n"
     "Copyright: 2026 the write_a_readme authors\n"
     "${holders}"
     "License: ${licences}\n"
     "${comment}"
     "\n"
     "${mit}"
     "${paragraphs}")
# A version with a Debian revision is not native: its changelog is the Debian one.
gzip_file(${CPACK_WRITE_A_README_BINARY_DIR}/packaging/changelog ${doc}/changelog.Debian.gz)
configure_file(${source}/packaging/lintian-overrides ${deb_root}/usr/share/lintian/overrides/${name}
               COPYONLY)
normalize(${deb_root})

# Installed-Size as dpkg counts it: each file in KiB, rounded up; 1 for every other entry.
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${deb_root} ${deb_root}/*)
list(SORT entries)
set(installed_size 0)
set(md5sums "")
foreach(entry ${entries})
  if(IS_DIRECTORY ${deb_root}/${entry} OR IS_SYMLINK ${deb_root}/${entry})
    math(EXPR installed_size "${installed_size} + 1")
  else()
    file(SIZE ${deb_root}/${entry} size)
    math(EXPR installed_size "${installed_size} + (${size} + 1023) / 1024")
    file(MD5 ${deb_root}/${entry} sum)
    string(APPEND md5sums "${sum}  ${entry}\n")
  endif()
endforeach()

# The programs depend on what dpkg-shlibdeps finds: the C library. It takes the package's root
# from the DEBIAN directory above the programs, and warns where there is none.
file(MAKE_DIRECTORY ${deb_root}/DEBIAN)
set(depends "")
file(WRITE ${work}/shlibs/debian/control
     "Source: ${name}\n\nPackage: ${name}\nArchitecture: any\n")
set(arguments "")
foreach(program ${programs})
  get_filename_component(program_name ${program} NAME)
  list(APPEND arguments -e${deb_root}/usr/bin/${program_name})
endforeach()
# A cross build's C library is the cross toolchain's copy of the target's, which the target's
# shlibs describe; the dependency is then on the target's own libc6, without a qualifier.
set(cross "")
if(CPACK_WRITE_A_README_CROSS_LIBRARIES)
  set(cross env DEB_HOST_ARCH=${architecture})
  list(APPEND arguments -l${CPACK_WRITE_A_README_CROSS_LIBRARIES})
endif()
# On Debian 13 libc6 itself diverts the dynamic loader's path under /lib64 (for the merge of /lib
# into /usr/lib), and dpkg-shlibdeps warns of any diversion it meets: that one says nothing of
# this package and is dropped; anything else it says is shown.
execute_process(COMMAND ${cross} dpkg-shlibdeps -O ${arguments} WORKING_DIRECTORY ${work}/shlibs
                OUTPUT_VARIABLE substitutions ERROR_VARIABLE said RESULT_VARIABLE failed)
string(REGEX REPLACE "dpkg-shlibdeps: warning: diversions involved - output may be incorrect\n"
                     "" said "${said}")
string(REGEX REPLACE " diversion by libc6 (from|to): [^\n]*\n?" "" said "${said}")
if(said)
  message(NOTICE "${said}")
endif()
string(REPLACE ":${architecture} " " " substitutions "${substitutions}")
if(failed)
  message(FATAL_ERROR "dpkg-shlibdeps: ${failed}")
endif()
# A cross toolchain's copy of a library may come with a symbols file, which dpkg-shlibdeps takes
# over its shlibs, and which names the copy's own package (libgcc-s1-armhf-cross for armhf's
# libgcc_s, whose shlibs name libgcc-s1:armhf): the target's system has no such package. Its
# symbols are those of the target's own package (the same source built them), so that the
# dependency is on that package, PACKAGE less -ARCH-cross, at the same version, as a native
# build finds it.
if(cross)
  string(REGEX REPLACE "([a-z0-9][a-z0-9+.-]*)-${architecture}-cross([ ,\n]|$)" "\\1\\2"
                       substitutions "${substitutions}")
endif()
if(substitutions MATCHES "shlibs:Depends=([^\n]*)")
  set(depends "Depends: ${CMAKE_MATCH_1}\n")
endif()

set(description "")
foreach(line IN LISTS CPACK_WRITE_A_README_DESCRIPTION)
  if(line STREQUAL "")
    string(APPEND description " .\n")
  else()
    string(APPEND description " ${line}\n")
  endif()
endforeach()
file(WRITE ${deb_root}/DEBIAN/control
     "Package: ${name}\n"
     "Version: ${deb_version}\n"
     "Architecture: ${architecture}\n"
     "Multi-Arch: foreign\n"
     "Maintainer: ${CPACK_WRITE_A_README_MAINTAINER}\n"
     "Installed-Size: ${installed_size}\n"
     "${depends}"
     "Section: devel\n"
     "Priority: optional\n"
     "Description: ${CPACK_WRITE_A_README_SUMMARY}\n"
     "${description}")
file(WRITE ${deb_root}/DEBIAN/md5sums "${md5sums}")
normalize(${deb_root}/DEBIAN)
# Making DEBIAN dated the package's root now; dpkg-deb clamps only dates later than the build's
# to it, so a build made before that date (a release built ahead of its day) would keep this one.
run(touch -h -d @${CPACK_WRITE_A_README_EPOCH} ${deb_root})
set(deb ${output}/${name}_${deb_version}_${architecture}.deb)
run(dpkg-deb --root-owner-group -Zgzip -z9 --build ${deb_root} ${deb})

# The .tar.gz: the same tree under one top directory, with the static programs on musl, a README
# that says how to install it, LICENSE, and NOTICE, which names each Debian package whose files
# the programs carry, as their link maps show them; licences/ holds each package's copyright
# file.
set(top ${CPACK_PACKAGE_FILE_NAME})
set(sums_name ${top}.SHA256SUMS)
set(tar_root ${work}/tar/${top})
file(COPY ${tree}/share DESTINATION ${tar_root})
foreach(program ${program_names})
  configure_file(${static_bin}/${program} ${tar_root}/bin/${program} COPYONLY)
  run(${CPACK_WRITE_A_README_STRIP} --strip-all --remove-section=.comment
      ${tar_root}/bin/${program})
endforeach()
file(COPY ${source}/LICENSE DESTINATION ${tar_root})
set(archive_architecture ${CPACK_WRITE_A_README_ARCHIVE_ARCHITECTURE})
configure_file(${source}/packaging/tarball-readme.md.in ${tar_root}/README.md @ONLY)

linked_files(tar_files ${tar_maps})
set(tar_packages "")
foreach(file ${tar_files})
  owning_package(package ${file})
  string(REGEX REPLACE ":.*" "" package_name ${package})
  string(MAKE_C_IDENTIFIER ${package_name} key)
  if(NOT package_name IN_LIST tar_packages)
    list(APPEND tar_packages ${package_name})
    execute_process(COMMAND dpkg-query -W "-f=\${source:Package}" ${package}
                    OUTPUT_VARIABLE source_${key} OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(files_${key} "")
  endif()
  get_filename_component(file_name ${file} NAME)
  list(APPEND files_${key} ${file_name})
endforeach()
list(SORT tar_packages)
set(carried "")
foreach(package_name ${tar_packages})
  string(MAKE_C_IDENTIFIER ${package_name} key)
  list(REMOVE_DUPLICATES files_${key})
  list(SORT files_${key})
  list(JOIN files_${key} ", " files)
  string(APPEND carried "- ${files} of ${package_name} (source package ${source_${key}}):\n"
                        "  licences/${package_name}\n")
  set(copyright /usr/share/doc/${package_name}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "${copyright} is missing: the archive cannot carry its licence")
  endif()
  configure_file(${copyright} ${tar_root}/licences/${package_name} COPYONLY)
endforeach()
file(WRITE ${tar_root}/NOTICE
     "readme-action ${version} for Linux (${archive_architecture}): third-party code\n"
     "\n"
     "bin/readme_action and bin/readme_action_report are the write_a_readme\n"
     "project's own code, under the MIT licence (LICENSE), linked statically with\n"
     "these files of Debian's packages, each package's copyright file beside:\n"
     "\n"
     "${carried}")
normalize(${work}/tar)
set(tgz ${output}/${top}.tar.gz)
# Files only, no directory members: unpacked into /usr/local, the archive makes the directories
# that are missing and leaves the modes and owners of those that exist as they are.
file(GLOB_RECURSE members RELATIVE ${work}/tar ${work}/tar/*)
list(SORT members)
list(JOIN members "\n" member_list)
file(WRITE ${work}/members "${member_list}\n")
run(tar --owner=0 --group=0 --numeric-owner --mtime=@${CPACK_WRITE_A_README_EPOCH} --format=gnu
    -cf ${work}/${top}.tar -C ${work}/tar --no-recursion --verbatim-files-from -T ${work}/members)
gzip_file(${work}/${top}.tar ${tgz})

# For the release (a package build), each artefact's bill of materials beside it
# (ARTEFACT.cdx.json): the Debian packages whose files its programs' link maps name and whose
# headers their build compiled in, at the versions dpkg has, and for the .deb its declared
# runtime dependencies too.
set(boms "")
if(CPACK_WRITE_A_README_SBOM_PYTHON)
  set(deb_packages "")
  foreach(file ${deb_files})
    owning_package(package ${file})
    string(REGEX REPLACE ":.*" "" package_name ${package})
    list(APPEND deb_packages ${package_name})
  endforeach()
  list(REMOVE_DUPLICATES deb_packages)
  list(SORT deb_packages)
  run(${CPACK_WRITE_A_README_SBOM_PYTHON} ${source}/packaging/make_sbom.py deb ${deb}
      --build ${CPACK_WRITE_A_README_BINARY_DIR} --linked ${deb_packages})
  run(${CPACK_WRITE_A_README_SBOM_PYTHON} ${source}/packaging/make_sbom.py archive ${tgz}
      --arch ${architecture} --build ${CPACK_WRITE_A_README_BINARY_DIR}/static
      --linked ${tar_packages})
  set(boms ${deb}.cdx.json ${tgz}.cdx.json)
endif()

# The sums of both artefacts, as sha256sum -c reads them, named for the architecture so that the
# lists of several architectures sit side by side on one release page.
set(sums "")
foreach(artefact ${deb} ${tgz})
  file(SHA256 ${artefact} sum)
  get_filename_component(artefact_name ${artefact} NAME)
  string(APPEND sums "${sum}  ${artefact_name}\n")
endforeach()
file(WRITE ${output}/${sums_name} "${sums}")

# Readable by everyone, whatever the umask of the build.
foreach(artefact ${deb} ${tgz} ${boms} ${output}/${sums_name})
  file(CHMOD ${artefact} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

# CPack is given none of them to copy: it would put them beside its own files.
message(STATUS "release artefacts in ${output}: ${name}_${deb_version}_${architecture}.deb, "
               "${top}.tar.gz, ${sums_name}")
