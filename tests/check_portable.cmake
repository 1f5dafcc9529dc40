# The portable executable must need nothing from the system it runs on:
# no shared library, and so no versioned C library symbol.
#   cmake -DREADELF=... -DOBJDUMP=... -DPROGRAM=... -P check_portable.cmake

execute_process(COMMAND ${READELF} -d -l ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf failed: ${status}")
endif()
if(headers MATCHES "\\(NEEDED\\)[^\n]*")
  message(FATAL_ERROR "${PROGRAM} needs a shared library: ${CMAKE_MATCH_0}")
endif()
if(headers MATCHES "Requesting program interpreter[^\n]*")
  message(FATAL_ERROR "${PROGRAM} has a loader: ${CMAKE_MATCH_0}")
endif()
if(NOT headers MATCHES "Flags: [^\n]*PIE")
  message(FATAL_ERROR "${PROGRAM} is not position independent")
endif()

execute_process(COMMAND ${OBJDUMP} -T ${PROGRAM} OUTPUT_VARIABLE symbols ERROR_VARIABLE ignored)
if(symbols MATCHES "GLIBC_[0-9.]+")
  message(FATAL_ERROR "${PROGRAM} imports a C library symbol of version ${CMAKE_MATCH_0}")
endif()
