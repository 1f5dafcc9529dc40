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
