# The manual page must get the facts right and format without a warning:
# its exit statuses are those the built command gives (for identifiers,
# a failed write and the usage text), its synopsis is the usage text's,
# its footer names the version and the release date. With -DMAN=ON it is
# read through man(1) instead, as users read it. A missing formatter is
# reported as a skip.
#   cmake -DMAN_PAGE=... -DPROGRAM=... -DVERSION=... -DDATE=... [-DMAN=ON] -P check_manpage.cmake

if(MAN)
  find_program(MAN_PROGRAM man)
  if(NOT MAN_PROGRAM)
    message("skipped: man is not installed (Debian: man-db)")
    return()
  endif()
  set(ENV{MANWIDTH} 80)
  execute_process(COMMAND ${MAN_PROGRAM} --warnings -l ${MAN_PAGE} RESULT_VARIABLE status
                  OUTPUT_VARIABLE text ERROR_VARIABLE man_err)
  if(NOT status EQUAL 0 OR NOT man_err STREQUAL "")
    message(FATAL_ERROR "man --warnings -l: status ${status}\n${man_err}")
  endif()
  if(NOT text MATCHES "EXIT STATUS")
    message(FATAL_ERROR "man rendered no EXIT STATUS section:\n${text}")
  endif()
  return()
endif()

find_program(GROFF groff)
if(NOT GROFF)
  message("skipped: groff is not installed (Debian: groff-base)")
  return()
endif()

set(failures)
execute_process(COMMAND ${GROFF} -man -ww -z ${MAN_PAGE} RESULT_VARIABLE status
                ERROR_VARIABLE groff_err)
if(NOT status EQUAL 0 OR NOT groff_err STREQUAL "")
  list(APPEND failures "groff -man -ww -z: status ${status}\n${groff_err}")
endif()

# The rendered text: one long line per paragraph, no hyphenation, no
# overstriking.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rLL=2000n -rHY=0 ${MAN_PAGE}
                OUTPUT_VARIABLE rendered RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff -Tascii: status ${status}")
endif()
# A full stop where an apostrophe was meant ("the system.s"), as a slip
# of the source once rendered.
string(REGEX REPLACE "[ \t\n]+" " " flat "${rendered}")
if(flat MATCHES "[a-z]\\.s ")
  list(APPEND failures "rendered page has \"${CMAKE_MATCH_0}\": an apostrophe meant?")
endif()

# Exit statuses: the tags of the EXIT STATUS section, against command.h.
# Each match of the pattern holds one number.
function(numbers_matching out pattern text)
  string(REGEX MATCHALL "${pattern}" matches "${text}")
  set(numbers)
  foreach(match IN LISTS matches)
    string(REGEX MATCH "[0-9]+" number "${match}")
    list(APPEND numbers ${number})
  endforeach()
  list(SORT numbers)
  set(${out} ${numbers} PARENT_SCOPE)
endfunction()
execute_process(COMMAND ${PROGRAM} 1 OUTPUT_QUIET RESULT_VARIABLE success)
execute_process(COMMAND ${PROGRAM} 1 OUTPUT_FILE /dev/full ERROR_QUIET RESULT_VARIABLE failure)
execute_process(COMMAND ${PROGRAM} 0 OUTPUT_VARIABLE usage RESULT_VARIABLE usage_status)
set(statuses ${success} ${failure} ${usage_status})
list(SORT statuses)
list(REMOVE_DUPLICATES statuses)
file(READ ${MAN_PAGE} source)
string(REGEX MATCH "\n\\.SH EXIT STATUS\n(.*)" section "${source}")
string(REGEX REPLACE "\n\\.SH .*" "" section "${CMAKE_MATCH_1}")
numbers_matching(documented "\\.TP\n\\.B [0-9]+" "${section}")
if(NOT statuses OR NOT documented STREQUAL statuses)
  list(APPEND failures "EXIT STATUS lists \"${documented}\"; the command gives \"${statuses}\"")
endif()

# Synopsis: the usage text's line, its <placeholders> in italics here.
if(NOT usage MATCHES "\n  (tessera [^\n]*)\n")
  message(FATAL_ERROR "no \"  tessera ...\" line in the usage text:\n${usage}")
endif()
string(REGEX REPLACE "[<>]" "" synopsis "${CMAKE_MATCH_1}")
string(REGEX MATCH "\nSYNOPSIS\n *([^\n]*)" ignored "${rendered}")
if(NOT CMAKE_MATCH_1 STREQUAL synopsis)
  list(APPEND failures "SYNOPSIS reads \"${CMAKE_MATCH_1}\"; the usage text \"${synopsis}\"")
endif()

# The footer: the version and the release date.
string(REGEX MATCH "\n(tessera [^ ]+) +([0-9-]+) +TESSERA\\(1\\) *\n*$" footer "${rendered}")
if(NOT CMAKE_MATCH_1 STREQUAL "tessera ${VERSION}" OR NOT CMAKE_MATCH_2 STREQUAL DATE)
  list(APPEND failures "footer \"${footer}\"; expected tessera ${VERSION} and ${DATE}")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
