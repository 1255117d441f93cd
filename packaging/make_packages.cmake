# Run by CPack's External generator once it has staged the install under /usr: assembles the
# .deb and the .tar.gz from the staged tree and lists both in SHA256SUMS.
#
# Nothing in either archive depends on the builder's machine: members are sorted by name, owned
# by root, of mode 0755 (directories and programs) or 0644, and dated SOURCE_DATE_EPOCH;
# Installed-Size is counted from file sizes, not from the blocks a file system happens to use.
cmake_minimum_required(VERSION 3.25)

set(ENV{SOURCE_DATE_EPOCH} ${CPACK_WRITE_A_README_EPOCH})
set(name ${CPACK_PACKAGE_NAME})
set(version ${CPACK_PACKAGE_VERSION})
set(architecture ${CPACK_WRITE_A_README_DEBIAN_ARCHITECTURE})
set(source ${CPACK_WRITE_A_README_SOURCE_DIR})
set(staged ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(work ${CPACK_TOPLEVEL_DIRECTORY}/assembly)
set(output ${CPACK_TOPLEVEL_DIRECTORY}/packages)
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

# Sets every directory and file under `root` to 0755 or 0644 (0755 for programs), and its time
# to the build's date.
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
file(COPY ${source}/packaging/copyright DESTINATION ${doc})
gzip_file(${CPACK_WRITE_A_README_BINARY_DIR}/packaging/changelog ${doc}/changelog.gz)
if(CPACK_WRITE_A_README_STATIC)
  configure_file(${source}/packaging/lintian-overrides
                 ${deb_root}/usr/share/lintian/overrides/${name} COPYONLY)
endif()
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

# Programs linked statically depend on nothing; dynamic ones on what dpkg-shlibdeps finds.
set(depends "")
if(NOT CPACK_WRITE_A_README_STATIC)
  file(WRITE ${work}/shlibs/debian/control
       "Source: ${name}\n\nPackage: ${name}\nArchitecture: any\n")
  set(arguments "")
  foreach(program ${programs})
    get_filename_component(program_name ${program} NAME)
    list(APPEND arguments -e${deb_root}/usr/bin/${program_name})
  endforeach()
  execute_process(COMMAND dpkg-shlibdeps -O ${arguments} WORKING_DIRECTORY ${work}/shlibs
                  OUTPUT_VARIABLE substitutions RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-shlibdeps: ${failed}")
  endif()
  if(substitutions MATCHES "shlibs:Depends=([^\n]*)")
    set(depends "Depends: ${CMAKE_MATCH_1}\n")
  endif()
endif()
set(built_using "")
if(CPACK_WRITE_A_README_BUILT_USING)
  set(built_using "Built-Using: ${CPACK_WRITE_A_README_BUILT_USING}\n")
endif()

set(description "")
foreach(line IN LISTS CPACK_WRITE_A_README_DESCRIPTION)
  if(line STREQUAL "")
    string(APPEND description " .\n")
  else()
    string(APPEND description " ${line}\n")
  endif()
endforeach()
file(MAKE_DIRECTORY ${deb_root}/DEBIAN)
file(WRITE ${deb_root}/DEBIAN/control
     "Package: ${name}\n"
     "Version: ${version}\n"
     "Architecture: ${architecture}\n"
     "Maintainer: ${CPACK_WRITE_A_README_MAINTAINER}\n"
     "Installed-Size: ${installed_size}\n"
     "${depends}${built_using}"
     "Section: devel\n"
     "Priority: optional\n"
     "Description: ${CPACK_WRITE_A_README_SUMMARY}\n"
     "${description}")
file(WRITE ${deb_root}/DEBIAN/md5sums "${md5sums}")
normalize(${deb_root}/DEBIAN)
set(deb ${output}/${name}_${version}_${architecture}.deb)
run(dpkg-deb --root-owner-group -Zgzip -z9 --build ${deb_root} ${deb})

# The .tar.gz: the same tree under one top directory, with README.md and LICENSE beside bin/
# and share/man/.
set(top ${CPACK_PACKAGE_FILE_NAME})
set(tar_root ${work}/tar/${top})
file(COPY ${tree}/bin ${tree}/share DESTINATION ${tar_root})
file(COPY ${source}/README.md ${source}/LICENSE DESTINATION ${tar_root})
normalize(${work}/tar)
set(tgz ${output}/${top}.tar.gz)
run(tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@${CPACK_WRITE_A_README_EPOCH}
    --format=gnu -cf ${work}/${top}.tar -C ${work}/tar ${top})
gzip_file(${work}/${top}.tar ${tgz})

# SHA256SUMS, as sha256sum -c reads it.
set(sums "")
foreach(artefact ${deb} ${tgz})
  file(SHA256 ${artefact} sum)
  get_filename_component(artefact_name ${artefact} NAME)
  string(APPEND sums "${sum}  ${artefact_name}\n")
endforeach()
file(WRITE ${output}/SHA256SUMS "${sums}")

set(CPACK_EXTERNAL_BUILT_PACKAGES ${deb} ${tgz} ${output}/SHA256SUMS)
