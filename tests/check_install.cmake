# Installs the build tree into a temporary DESTDIR and checks the tree:
# exactly the expected files, an executable that runs, documents that are
# whole.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -P check_install.cmake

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

execute_process(COMMAND ${root}/usr/bin/tessera 2 OUTPUT_VARIABLE out RESULT_VARIABLE status)
set(hex "[0-9A-F]")
string(REPEAT "${hex}" 4 h4)
string(REPEAT "${hex}" 8 h8)
string(REPEAT "${hex}" 12 h12)
set(line "{${h8}-${h4}-4${hex}${hex}${hex}-[89AB]${hex}${hex}${hex}-${h12}}\n")
if(NOT status EQUAL 0 OR NOT out MATCHES "^${line}${line}$")
  message(FATAL_ERROR "installed tessera 2 gave status ${status} and:\n${out}")
endif()

foreach(file usr/share/man/man1/tessera.1.gz usr/share/doc/tessera/changelog.gz)
  execute_process(COMMAND gzip -t ${root}/${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${file} is not a whole gzip file")
  endif()
endforeach()
file(REMOVE_RECURSE ${root})
