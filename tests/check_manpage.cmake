# The manual page must format without a single warning, both by groff in
# its strictest mode and by man as users read it.
#   cmake -DMAN_PAGE=... -P check_manpage.cmake

execute_process(COMMAND groff -man -ww -z ${MAN_PAGE} RESULT_VARIABLE status
                ERROR_VARIABLE groff_err)
if(NOT status EQUAL 0 OR NOT groff_err STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z: status ${status}\n${groff_err}")
endif()

find_program(MAN_PROGRAM man)
if(MAN_PROGRAM)
  set(ENV{MANWIDTH} 80)
  execute_process(COMMAND ${MAN_PROGRAM} --warnings -l ${MAN_PAGE} RESULT_VARIABLE status
                  OUTPUT_VARIABLE text ERROR_VARIABLE man_err)
  if(NOT status EQUAL 0 OR NOT man_err STREQUAL "")
    message(FATAL_ERROR "man --warnings -l: status ${status}\n${man_err}")
  endif()
  if(NOT text MATCHES "EXIT STATUS")
    message(FATAL_ERROR "man rendered no EXIT STATUS section:\n${text}")
  endif()
endif()

# The rendered text: one long line per paragraph, no hyphenation, no
# overstriking, so that sentences can be looked for whole.
execute_process(COMMAND groff -man -Tascii -P-cbou -rLL=2000n -rHY=0 ${MAN_PAGE}
                OUTPUT_VARIABLE rendered RESULT_VARIABLE status)
string(REGEX REPLACE "[ \t\n]+" " " rendered "${rendered}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff -Tascii: status ${status}")
endif()
# A full stop where an apostrophe was meant ("the system.s"), as a slip
# of the source once rendered.
if(rendered MATCHES "[a-z]\\.s ")
  message(FATAL_ERROR "rendered page has \"${CMAKE_MATCH_0}\": an apostrophe meant?")
endif()
foreach(
  sentence
  "tessera prints freshly generated GUIDs (128-bit globally unique identifiers), one per line, on standard output"
  "On Windows they come from the system's CoCreateGuid."
  "A negative count prints nothing."
  "make none when the list is empty (a count of zero would print the usage text)")
  string(FIND "${rendered}" "${sentence}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "rendered page lacks: ${sentence}\n\nrendered:\n${rendered}")
  endif()
endforeach()
