# Read by cpack before it writes a package. Every time inside the .deb
# and the zip is SOURCE_DATE_EPOCH when the caller sets it, and otherwise
# the release date, so that the same commit always gives the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_TESSERA_RELEASE_EPOCH}")
endif()
