# Installation and packages: the .deb and the portable archive for Linux,
# the zip, the MSI and the winget and Scoop manifests for Windows. The
# CMake project version is the one version of everything installed.
include(GNUInstallDirs)

# Folders get these modes whatever the umask of whoever builds the package.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# tessera_wrap(<text> <bullet> <var>): the text's words after the bullet,
# wrapped at 76 columns, continued under the bullet's first word.
function(tessera_wrap text bullet var)
  string(REPLACE " " ";" words "${text}")
  string(REGEX REPLACE "[^ ]" " " indent "${bullet}")
  set(wrapped "${bullet}")
  set(line "${bullet}")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" width)
    if(width GREATER 76)
      string(APPEND wrapped "\n${indent}")
      set(line "${indent}")
    endif()
    string(APPEND wrapped " ${word}")
    string(APPEND line " ${word}")
  endforeach()
  set(${var} "${wrapped}" PARENT_SCOPE)
endfunction()

# packaging/changes.txt, "<version> <date> <text>" a line, newest first,
# as three changelogs: NEWS, for the archives that have none of their own
# (the source archive, the portable one and the zip), Debian's and the
# RPM's.
set(news)
set(debian_changes)
set(TESSERA_RPM_CHANGELOG)
foreach(change IN LISTS TESSERA_CHANGES)
  string(REGEX MATCH "^([^ ]+) ([^ ]+) (.*)$" ignored "${change}")
  set(version ${CMAKE_MATCH_1})
  set(day ${CMAKE_MATCH_2})
  set(text ${CMAKE_MATCH_3})
  tessera_date_facts(${day} ignored date)
  tessera_wrap("${text}" "  *" item)
  string(APPEND news "tessera ${version} (${day})\n\n${item}\n\n")
  string(APPEND debian_changes "tessera (${version}) unstable; urgency=medium\n\n${item}\n\n"
         " -- ${TESSERA_VENDOR} <${TESSERA_CONTACT_ADDRESS}>  ${date}\n\n")
  string(REGEX REPLACE "^([A-Za-z]+), ([0-9]+) ([A-Za-z]+) ([0-9]+) .*$" "\\1 \\3 \\2 \\4" date "${date}")
  tessera_wrap("${text}" "-" item)
  string(APPEND TESSERA_RPM_CHANGELOG
         "* ${date} ${TESSERA_VENDOR} <${TESSERA_CONTACT_ADDRESS}> - ${version}-1\n${item}\n\n")
endforeach()
string(REGEX REPLACE "\n\n$" "\n" news "${news}")
string(REGEX REPLACE "\n\n$" "\n" debian_changes "${debian_changes}")
string(STRIP "${TESSERA_RPM_CHANGELOG}" TESSERA_RPM_CHANGELOG)
set(TESSERA_NEWS ${PROJECT_BINARY_DIR}/doc/NEWS)
file(CONFIGURE OUTPUT ${TESSERA_NEWS} CONTENT "${news}" @ONLY)

if(WIN32)
  # The README for Windows users, with the line ends Notepad has always
  # shown.
  set(windows_readme ${PROJECT_BINARY_DIR}/doc/README.txt)
  string(REGEX REPLACE "\\.zip$" "" TESSERA_ZIP_FOLDER "${TESSERA_ZIP}")
  configure_file(packaging/README.txt.in ${windows_readme} @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS tessera RUNTIME DESTINATION .)
  install(FILES ${windows_readme} DESTINATION .)
  set(windows_licence ${PROJECT_BINARY_DIR}/doc/LICENSE.txt)
  configure_file(LICENSE ${windows_licence} @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${windows_licence} DESTINATION .)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/doc/NEWS.txt CONTENT "${news}" @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/doc/NEWS.txt DESTINATION .)
else()
  install(TARGETS tessera RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Debian keeps manual pages and changelogs compressed with gzip -9n: no
  # name or time stamp inside, so that builds are reproducible.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(man_page ${PROJECT_BINARY_DIR}/doc/tessera.1)
  set(changelog ${PROJECT_BINARY_DIR}/doc/changelog)
  configure_file(doc/tessera.1.in ${man_page} @ONLY)
  file(CONFIGURE OUTPUT ${changelog} CONTENT "${debian_changes}" @ONLY)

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
  if(TARGET tessera_portable AND TESSERA_TARBALL)
    string(REGEX REPLACE "\\.tar\\.gz$" "" portable_name ${TESSERA_TARBALL})
    add_custom_target(
      portable_archive
      COMMAND
        ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tessera_portable> -DSTRIP=${CMAKE_STRIP}
        -DMAN_PAGE=${man_page} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DNEWS=${TESSERA_NEWS}
        -DNAME=${portable_name}
        -DOUT=${PROJECT_BINARY_DIR}/packages -DRELEASE_EPOCH=${TESSERA_RELEASE_EPOCH} -P
        ${PROJECT_SOURCE_DIR}/packaging/make_portable.cmake
      DEPENDS tessera_portable ${man_page} ${TESSERA_NEWS}
      COMMENT "Making packages/${TESSERA_TARBALL}"
      VERBATIM)
  endif()

  # The package of Arch Linux and its family, of the static executable too.
  if(TARGET tessera_portable AND TESSERA_PACMAN)
    if(NOT TESSERA_PACMAN MATCHES "-${CMAKE_SYSTEM_PROCESSOR}\\.pkg\\.tar\\.zst$")
      message(FATAL_ERROR "packaging/artifacts.txt names the pacman package ${TESSERA_PACMAN}, but its "
                          "architecture is ${CMAKE_SYSTEM_PROCESSOR}")
    endif()
    add_custom_target(
      pacman_package
      COMMAND
        ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DPROGRAM=$<TARGET_FILE:tessera_portable>
        -DSTRIP=${CMAKE_STRIP} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DNAME=${TESSERA_PACMAN} -DARCH=${CMAKE_SYSTEM_PROCESSOR} -DVERSION=${PROJECT_VERSION}
        "-DDESCRIPTION=${PROJECT_DESCRIPTION}" -DURL=${PROJECT_HOMEPAGE_URL} -DLICENCE_NAME=${TESSERA_LICENSE}
        "-DPACKAGER=${TESSERA_VENDOR} <${TESSERA_CONTACT_ADDRESS}>" -DKEYRING=${TESSERA_PACMAN_KEYRING}
        -DOUT=${PROJECT_BINARY_DIR}/packages
        -DRELEASE_EPOCH=${TESSERA_RELEASE_EPOCH} -P ${PROJECT_SOURCE_DIR}/packaging/make_pacman.cmake
      DEPENDS tessera tessera_portable tessera_docs
      COMMENT "Making packages/${TESSERA_PACMAN}"
      VERBATIM)
  endif()

  # The source archive, of the commit checked out; only a clone can make it.
  find_package(Git QUIET)
  if(TESSERA_SOURCE AND GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    string(REGEX REPLACE "\\.tar\\.gz$" "" source_name ${TESSERA_SOURCE})
    add_custom_target(
      source_archive
      COMMAND
        ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE} -DGZIP=${GZIP_PROGRAM} -DSOURCE=${PROJECT_SOURCE_DIR}
        -DNEWS=${TESSERA_NEWS} -DNAME=${source_name} -DOUT=${PROJECT_BINARY_DIR}/packages -P
        ${PROJECT_SOURCE_DIR}/packaging/make_source.cmake
      DEPENDS ${TESSERA_NEWS}
      COMMENT "Making packages/${TESSERA_SOURCE}"
      VERBATIM)
  endif()

  # The AUR's PKGBUILD and .SRCINFO, which name the source archive by its
  # hash; the native build makes them.
  if(TARGET source_archive AND TESSERA_AUR AND NOT CMAKE_CROSSCOMPILING)
    set(aur_facts ${PROJECT_BINARY_DIR}/aur_facts.cmake)
    set(facts)
    foreach(fact IN ITEMS PROJECT_VERSION PROJECT_DESCRIPTION PROJECT_HOMEPAGE_URL TESSERA_VENDOR
                          TESSERA_CONTACT_ADDRESS TESSERA_LICENSE TESSERA_DOWNLOAD_URL TESSERA_PACMAN_ARCHES
                          TESSERA_PACMAN_KEYRING)
      string(APPEND facts "set(${fact} [==[${${fact}}]==])\n")
    endforeach()
    file(WRITE ${aur_facts} "${facts}")
    add_custom_target(
      aur_files
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_BINARY_DIR}/packages/${TESSERA_SOURCE} -DFACTS=${aur_facts}
              -DNAME=${TESSERA_AUR} -DOUT=${PROJECT_BINARY_DIR}/packages -DRELEASE_EPOCH=${TESSERA_RELEASE_EPOCH}
              -P ${PROJECT_SOURCE_DIR}/packaging/make_aur.cmake
      COMMENT "Making packages/${TESSERA_AUR}"
      VERBATIM)
    add_dependencies(aur_files source_archive)
  endif()

  install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md ${copyright} ${changelog}.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The parts of the C runtime a link takes besides the compiler's own
# (libstdc++.a, libgcc.a), whose packages a release's record lists: glibc's,
# unless the toolchain file names its platform's.
if(NOT DEFINED TESSERA_RUNTIME_PARTS)
  set(TESSERA_RUNTIME_PARTS libc.a libc.so crt1.o)
endif()
list(JOIN TESSERA_RUNTIME_PARTS " " runtime_parts)

# The facts that tessera-release build reads back from a configured tree.
file(WRITE ${PROJECT_BINARY_DIR}/release_facts.txt
     "TESSERA_VERSION=${PROJECT_VERSION}\n" "TESSERA_RELEASE_EPOCH=${TESSERA_RELEASE_EPOCH}\n"
     "TESSERA_COMPILER=${CMAKE_CXX_COMPILER}\n" "TESSERA_RUNTIME_PARTS=${runtime_parts}\n"
     "TESSERA_OBJDUMP=${CMAKE_OBJDUMP}\n"
     "TESSERA_ENTRY_MARK=${TESSERA_ENTRY_MARK}\n" "TESSERA_HOMEPAGE=${PROJECT_HOMEPAGE_URL}\n"
     "TESSERA_DOWNLOAD_URL=${TESSERA_DOWNLOAD_URL}\n" "TESSERA_LICENSE_URL=${TESSERA_LICENSE_URL}\n"
     "TESSERA_NEWS_URL=${TESSERA_NEWS_URL}\n")

# The loose executables, each taken out of the package it ships in (the
# table's last column), after cpack has made the packages.
add_custom_target(
  artifacts
  COMMAND ${CMAKE_COMMAND} -DLIST=${PROJECT_BINARY_DIR}/artifacts.txt
          -DDIR=${PROJECT_BINARY_DIR}/packages -P ${PROJECT_SOURCE_DIR}/packaging/take_executables.cmake
  COMMENT "Taking the loose executables out of packages/"
  VERBATIM)
foreach(archive IN ITEMS portable_archive source_archive pacman_package aur_files)
  if(TARGET ${archive})
    add_dependencies(artifacts ${archive})
  endif()
endforeach()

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
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

# The RPMs, from the spec file a distribution builds from, and the source
# archive.
if(TESSERA_RPM AND TARGET source_archive)
  string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 0 1 first)
  string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 1 -1 rest)
  string(TOUPPER ${first} first)
  set(TESSERA_SUMMARY "${first}${rest}")
  set(TESSERA_RPM_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(spec ${PROJECT_BINARY_DIR}/tessera.spec)
  configure_file(packaging/tessera.spec.in ${spec} @ONLY)
  # A cross build's RPM is built for its target, with its toolchain file
  # from the source archive and its strip.
  set(cross)
  if(CMAKE_CROSSCOMPILING)
    file(RELATIVE_PATH toolchain ${PROJECT_SOURCE_DIR} ${CMAKE_TOOLCHAIN_FILE})
    set(cross -DTARGET=${CMAKE_SYSTEM_PROCESSOR} -DCROSS_OPTIONS=-DCMAKE_TOOLCHAIN_FILE=${toolchain}
              -DSTRIP=${CMAKE_STRIP})
  endif()
  foreach(tool rpmbuild fakeroot)
    string(TOUPPER ${tool} name)
    find_program(TESSERA_${name} ${tool})
    if(NOT TESSERA_${name})
      set(TESSERA_${name} ${tool}-not-found-apt-get-install-rpm-fakeroot)
    endif()
  endforeach()
  add_custom_target(
    rpm_packages
    COMMAND
      ${CMAKE_COMMAND} -DRPMBUILD=${TESSERA_RPMBUILD} -DFAKEROOT=${TESSERA_FAKEROOT} -DSPEC=${spec}
      -DSOURCE=${PROJECT_BINARY_DIR}/packages/${TESSERA_SOURCE} -DWORK=${PROJECT_BINARY_DIR}/rpmbuild
      -DOUT=${PROJECT_BINARY_DIR}/packages -DRPM=${TESSERA_RPM} -DSRPM=${TESSERA_SRPM}
      -DRELEASE_EPOCH=${TESSERA_RELEASE_EPOCH} ${cross} -P ${PROJECT_SOURCE_DIR}/packaging/make_rpm.cmake
    COMMENT "Making packages/${TESSERA_RPM} and ${TESSERA_SRPM}"
    VERBATIM)
  add_dependencies(rpm_packages source_archive)
  add_dependencies(artifacts rpm_packages)
endif()

# The facts the packaging scripts that cpack runs need, in one file that
# cpack reads before any of them (CPACK_PROJECT_CONFIG_FILE); it also sets
# SOURCE_DATE_EPOCH, so that every time inside a package is the release's.
if(WIN32)
  find_package(Python3 3.7 REQUIRED COMPONENTS Interpreter)
else()
  # Only for a .deb: cpack's DEB generator is not run by a plain build.
  find_package(Python3 3.7 QUIET COMPONENTS Interpreter)
endif()
# winget's identifier is Publisher.Package: a project that is its own
# publisher is named twice. Its manifests are of the newest version that
# winget's community repository takes (the newest it publishes may not
# be taken yet); tests/schemas/ holds that version's schemas.
set(TESSERA_WINGET_ID Tessera.Tessera)
set(TESSERA_WINGET_SCHEMA 1.12.0)
if(NOT WIN32)
  # The .deb's architecture is the target's, as Debian names it, not the
  # build machine's; dpkg-architecture knows the name from the GNU
  # triplet. A cross build's dpkg-shlibdeps is told it, so that it takes
  # the dependencies from that architecture's libraries (libc6:arm64).
  find_program(TESSERA_DPKG_ARCHITECTURE dpkg-architecture)
  if(TESSERA_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(COMMAND ${TESSERA_DPKG_ARCHITECTURE} -t${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
set(facts)
if(CMAKE_CROSSCOMPILING AND CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(facts "set(ENV{DEB_HOST_ARCH} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})\n")
endif()
foreach(
  fact IN
  ITEMS PROJECT_SOURCE_DIR PROJECT_VERSION PROJECT_DESCRIPTION PROJECT_HOMEPAGE_URL
        TESSERA_VENDOR TESSERA_CONTACT_ADDRESS TESSERA_UPGRADE_CODE TESSERA_DOWNLOAD_URL
        TESSERA_LICENSE TESSERA_COPYRIGHT TESSERA_WINGET_ID TESSERA_ZIP TESSERA_ZIP_FOLDER TESSERA_MSI
        TESSERA_WINGET TESSERA_WINGETREPO TESSERA_SCOOP TESSERA_AUTHENTICODE Python3_EXECUTABLE
        TESSERA_WINGET_SCHEMA TESSERA_RELEASE_DATE TESSERA_RELEASE_NOTES TESSERA_LICENSE_URL TESSERA_NEWS_URL)
  string(APPEND facts "set(${fact} [==[${${fact}}]==])\n")
endforeach()
string(APPEND facts "set(RELEASE_EPOCH ${TESSERA_RELEASE_EPOCH})\n"
       "include([==[${PROJECT_SOURCE_DIR}/packaging/release_epoch.cmake]==])\n")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package_facts.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "${facts}")

if(WIN32)
  set(CPACK_GENERATOR External)
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/cpack_windows.cmake)
  # The generator copies out, with the packages, a description of its own
  # named after CPACK_PACKAGE_FILE_NAME, which names the build folder; it
  # is given the Scoop manifest's name, and the script writes the manifest
  # in its place.
  string(REGEX REPLACE "\\.json$" "" CPACK_PACKAGE_FILE_NAME ${TESSERA_SCOOP})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb_installed_size.cmake)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
  # The package of the apt repository's key (tessera-release apt makes
  # it), so that an upgrade brings the key as it changes.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ${TESSERA_APT_KEYRING})
  if(TESSERA_DEB)
    if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE AND NOT TESSERA_DEB MATCHES
                                             "_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}\\.deb$")
      message(FATAL_ERROR "packaging/artifacts.txt names the .deb ${TESSERA_DEB}, but its "
                          "architecture is ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
    endif()
    set(CPACK_DEBIAN_FILE_NAME ${TESSERA_DEB})
  else()
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  endif()
endif()

include(CPack)
