# The time every archive member and package carries: SOURCE_DATE_EPOCH
# when it is set and not empty (an empty one counts as unset), and
# otherwise RELEASE_EPOCH, the release date; so that the same commit always
# gives the same bytes. include()d, it sets TESSERA_EPOCH and exports it
# as SOURCE_DATE_EPOCH for the tools run after it; run as
# "cmake -DRELEASE_EPOCH=... -P release_epoch.cmake", it prints it.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(TESSERA_EPOCH ${RELEASE_EPOCH})
else()
  set(TESSERA_EPOCH $ENV{SOURCE_DATE_EPOCH})
endif()
set(ENV{SOURCE_DATE_EPOCH} ${TESSERA_EPOCH})
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${TESSERA_EPOCH})
endif()
