# Installation and packages: the .deb and the portable archive for Linux,
# the zip, the MSI and the winget and Scoop manifests for Windows. The
# CMake project version is the one version of everything installed.
include(GNUInstallDirs)

# Folders get these modes whatever the umask of whoever builds the package.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # The README for Windows users, with the line ends Notepad has always
  # shown.
  set(windows_readme ${PROJECT_BINARY_DIR}/doc/README.txt)
  configure_file(packaging/README.txt.in ${windows_readme} @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS tessera RUNTIME DESTINATION .)
  install(FILES ${windows_readme} DESTINATION .)
  set(windows_licence ${PROJECT_BINARY_DIR}/doc/LICENSE.txt)
  configure_file(LICENSE ${windows_licence} @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${windows_licence} DESTINATION .)
else()
  install(TARGETS tessera RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Debian keeps manual pages and changelogs compressed with gzip -9n: no
  # name or time stamp inside, so that builds are reproducible.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(man_page ${PROJECT_BINARY_DIR}/doc/tessera.1)
  set(changelog ${PROJECT_BINARY_DIR}/doc/changelog)
  configure_file(doc/tessera.1.in ${man_page} @ONLY)
  # Debian's changelog, an entry a line of packaging/changes.txt.
  set(entries)
  foreach(change IN LISTS TESSERA_CHANGES)
    string(REGEX MATCH "^([^ ]+) ([^ ]+) (.*)$" ignored "${change}")
    set(version ${CMAKE_MATCH_1})
    set(words ${CMAKE_MATCH_3})
    tessera_date_facts(${CMAKE_MATCH_2} ignored date)
    # The text wrapped at 76 columns, under its bullet.
    string(REPLACE " " ";" words "${words}")
    set(text "  *")
    set(line "  *")
    foreach(word IN LISTS words)
      string(LENGTH "${line} ${word}" width)
      if(width GREATER 76)
        string(APPEND text "\n   ")
        set(line "   ")
      endif()
      string(APPEND text " ${word}")
      string(APPEND line " ${word}")
    endforeach()
    string(APPEND entries "tessera (${version}) unstable; urgency=medium\n\n${text}\n\n"
           " -- ${TESSERA_VENDOR} <${TESSERA_CONTACT_ADDRESS}>  ${date}\n\n")
  endforeach()
  string(REGEX REPLACE "\n\n$" "\n" entries "${entries}")
  file(CONFIGURE OUTPUT ${changelog} CONTENT "${entries}" @ONLY)

  # Debian's copyright file carries the licence from LICENSE, after the
  # notice that facts.cmake read, in the indented form of the
  # machine-readable format.
  file(READ LICENSE licence)
  string(FIND "${licence}" "${TESSERA_COPYRIGHT}" notice_at)
  string(LENGTH "${TESSERA_COPYRIGHT}" notice_length)
  math(EXPR text_at "${notice_at} + ${notice_length}")
  string(SUBSTRING "${licence}" ${text_at} -1 licence)
  string(STRIP "${licence}" licence)
  string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REGEX REPLACE "\n" "\n " TESSERA_LICENSE_TEXT " ${licence}")
  set(copyright ${PROJECT_BINARY_DIR}/doc/copyright)
  configure_file(packaging/copyright.in ${copyright} @ONLY)
  foreach(file IN ITEMS ${man_page} ${changelog})
    add_custom_command(
      OUTPUT ${file}.gz
      COMMAND ${GZIP_PROGRAM} -9n -c ${file} > ${file}.gz
      DEPENDS ${file}
      VERBATIM)
  endforeach()
  add_custom_target(tessera_docs ALL DEPENDS ${man_page}.gz ${changelog}.gz)

  # The portable archive, for any Linux and for users without root.
  if(TARGET tessera_portable)
    set(portable_name tessera-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}-linux)
    add_custom_target(
      portable_archive
      COMMAND
        ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tessera_portable> -DSTRIP=${CMAKE_STRIP}
        -DMAN_PAGE=${man_page} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DNAME=${portable_name}
        -DOUT=${PROJECT_BINARY_DIR}/packages -DRELEASE_EPOCH=${TESSERA_RELEASE_EPOCH} -P
        ${PROJECT_SOURCE_DIR}/packaging/make_portable.cmake
      DEPENDS tessera_portable ${man_page}
      COMMENT "Making packages/${portable_name}.tar.gz"
      VERBATIM)
  endif()

  install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md ${copyright} ${changelog}.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The facts that packaging/release.sh reads back from a configured tree.
file(WRITE ${PROJECT_BINARY_DIR}/release_facts.txt "TESSERA_VERSION=${PROJECT_VERSION}\n"
                                                    "TESSERA_RELEASE_EPOCH=${TESSERA_RELEASE_EPOCH}\n")

set(CPACK_PACKAGE_NAME tessera)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${TESSERA_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${TESSERA_VENDOR} <${TESSERA_CONTACT_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print new GUIDs in braced registry form")
# Debian wants the long description in lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "tessera prints freshly generated random (version 4) GUIDs, one per line,"
       "in the braced uppercase form that registry files and installer projects"
       "use. Each line is flushed and written in one piece, so its output is safe"
       "to pipe and to share between processes, and every write is checked.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_TESSERA_RELEASE_EPOCH ${TESSERA_RELEASE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_project.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})

if(WIN32)
  find_package(Python3 3.7 REQUIRED COMPONENTS Interpreter)
  set(CPACK_GENERATOR External)
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/cpack_windows.cmake)
  set(CPACK_TESSERA_PYTHON ${Python3_EXECUTABLE})
  set(CPACK_TESSERA_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_TESSERA_UPGRADE_CODE ${TESSERA_UPGRADE_CODE})
  set(CPACK_TESSERA_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
  set(CPACK_TESSERA_CONTACT_ADDRESS ${TESSERA_CONTACT_ADDRESS})
  set(CPACK_TESSERA_DOWNLOAD_URL ${TESSERA_DOWNLOAD_URL})
  set(CPACK_TESSERA_LICENSE ${TESSERA_LICENSE})
  set(CPACK_TESSERA_COPYRIGHT ${TESSERA_COPYRIGHT})
  set(CPACK_TESSERA_DESCRIPTION ${PROJECT_DESCRIPTION})
  # winget's identifier is Publisher.Package, without spaces.
  string(REGEX REPLACE "[^A-Za-z0-9]" "" publisher "${TESSERA_VENDOR}")
  set(CPACK_TESSERA_WINGET_ID ${publisher}.Tessera)
  set(CPACK_PACKAGE_FILE_NAME tessera-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR DEB)
endif()

include(CPack)
