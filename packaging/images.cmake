# The container images: one OCI image for each architecture whose static programs this machine
# can build (amd64 and arm64 always, armhf where its cross compiler is installed), and an index
# over them, built by buildah without a daemon from the release archives of those builds, and
# exported as one OCI image layout archive with its sums. `cmake --workflow --preset image`.
option(WRITE_A_README_IMAGES "Configure for the container images (needs buildah)" OFF)
set(WRITE_A_README_SOURCE_URL "https://write-a-readme.invalid/source"
    CACHE STRING "Where the project's source is published, for the images' labels")
if(WRITE_A_README_IMAGES)
  find_program(BUILDAH buildah)
  find_program(DPKG_DEB dpkg-deb)
  if(NOT BUILDAH OR NOT DPKG_DEB)
    message(FATAL_ERROR "The images need buildah, and the release archives they are made of need "
                        "dpkg-dev: install them (apt-get install buildah dpkg-dev)")
  endif()
  add_custom_target(images
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${WRITE_A_README_EPOCH}
            ${PROJECT_SOURCE_DIR}/packaging/make_images.sh ${PROJECT_SOURCE_DIR}
            ${PROJECT_BINARY_DIR} ${PROJECT_VERSION} ${WRITE_A_README_REVISION}
            ${WRITE_A_README_SOURCE_URL}
    USES_TERMINAL VERBATIM)
endif()
