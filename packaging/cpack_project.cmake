# Read by cpack before it writes a package. Every time inside the .deb,
# the zip and the MSI is SOURCE_DATE_EPOCH when the caller sets it (an
# empty value counts as unset), and otherwise the release date, so that
# the same commit always gives the same bytes.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_TESSERA_RELEASE_EPOCH}")
endif()
