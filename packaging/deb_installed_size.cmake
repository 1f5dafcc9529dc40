# Run by cpack once it has made the .deb (CPACK_POST_BUILD_SCRIPTS): its
# Installed-Size counted from the files themselves, so that the package is
# the same whatever file system it was built on (deb_installed_size.py).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  if(NOT Python3_EXECUTABLE)
    message(FATAL_ERROR "Python 3 not found; the .deb's Installed-Size needs it (apt-get install python3)")
  endif()
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/deb_installed_size.py ${package}
                  RESULT_VARIABLE status ERROR_VARIABLE said)
  if(NOT status EQUAL 0)
    string(STRIP "${said}" said)
    message(FATAL_ERROR "${said}")
  endif()
endforeach()
