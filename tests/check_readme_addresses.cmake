# README.md is committed text, not configured: the addresses it gives must
# be the ones the build is configured with. Every web address in it is the
# homepage or under it, and it names the folder of the published releases
# as the download address with the version's folder.
#   cmake -DREADME=... -DHOMEPAGE=... -DDOWNLOAD_URL=... -P check_readme_addresses.cmake

file(READ ${README} text)
# An address ends where Markdown's quoting, a bracket or white space
# begins; a sentence's stop after it is not part of it.
string(REGEX MATCHALL "[A-Za-z][A-Za-z0-9+.-]*://[^] \t\r\n`'\"<>()[]*" addresses "${text}")
set(failures)
foreach(address IN LISTS addresses)
  # A file on the user's own machine (the key a .repo names) is no web
  # address.
  if(address MATCHES "^file://")
    continue()
  endif()
  string(REGEX REPLACE "[.,:;]+$" "" address "${address}")
  string(FIND "${address}/" "${HOMEPAGE}/" at)
  if(NOT at EQUAL 0)
    list(APPEND failures "${address} is not under the homepage, ${HOMEPAGE}")
  endif()
endforeach()

string(FIND "${text}" "${DOWNLOAD_URL}/<version>/" at)
if(at EQUAL -1)
  list(APPEND failures "it does not give the download address, ${DOWNLOAD_URL}/<version>/")
endif()

if(failures)
  list(JOIN failures "\n  " failures)
  message(FATAL_ERROR "README.md:\n  ${failures}")
endif()
