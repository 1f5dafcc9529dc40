# Installs the build tree into a temporary DESTDIR and checks the tree:
# exactly the expected files, an executable that runs, documents that are
# whole.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DGUID_LINE=guid_line.ere -P check_install.cmake

set(root ${WORK_DIR}/destdir)
file(REMOVE_RECURSE ${root})
set(ENV{DESTDIR} ${root})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

file(GLOB_RECURSE installed RELATIVE ${root} ${root}/*)
list(SORT installed)
set(expected
    usr/bin/tessera
    usr/share/doc/tessera/README.md
    usr/share/doc/tessera/changelog.gz
    usr/share/doc/tessera/copyright
    usr/share/man/man1/tessera.1.gz)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files:\n  ${installed}\nexpected:\n  ${expected}")
endif()

execute_process(COMMAND ${root}/usr/bin/tessera 2 OUTPUT_FILE ${WORK_DIR}/two-lines
                RESULT_VARIABLE status)
execute_process(COMMAND grep -cxEf ${GUID_LINE} ${WORK_DIR}/two-lines OUTPUT_VARIABLE lines
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(STRINGS ${WORK_DIR}/two-lines all_lines)
list(LENGTH all_lines count)
if(NOT status EQUAL 0 OR NOT lines EQUAL 2 OR NOT count EQUAL 2)
  file(READ ${WORK_DIR}/two-lines out)
  message(FATAL_ERROR "installed tessera 2 gave status ${status} and:\n${out}")
endif()

foreach(file usr/share/man/man1/tessera.1.gz usr/share/doc/tessera/changelog.gz)
  execute_process(COMMAND gzip -t ${root}/${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${file} is not a whole gzip file")
  endif()
endforeach()
file(REMOVE_RECURSE ${root})
