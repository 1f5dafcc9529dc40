# Read by cpack before it writes a package: every time inside the .deb,
# the zip and the MSI is the release's epoch (release_epoch.cmake).
set(RELEASE_EPOCH ${CPACK_TESSERA_RELEASE_EPOCH})
include(${CMAKE_CURRENT_LIST_DIR}/release_epoch.cmake)
