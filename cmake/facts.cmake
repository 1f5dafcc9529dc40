# The facts of a release, each written once. The version and the homepage
# are project()'s; the release date is that of the newest entry of
# packaging/changes.txt; the licence's name, the copyright year and holder
# are read from LICENSE; the rest is set here. Every file that shows one of
# them is configured from these variables.

set(VERSION ${PROJECT_VERSION})
include(${CMAKE_CURRENT_LIST_DIR}/version_rule.cmake)
unset(VERSION)

set(TESSERA_CONTACT_ADDRESS "tessera@example.org")
# Windows Installer knows every version of tessera by this code; it must
# never change, or an upgrade would install beside the old version.
set(TESSERA_UPGRADE_CODE "9735D6F6-32B3-4E04-88D2-B314FE112BF0")
# Where the artifacts of a release are published, one folder per version;
# the winget and Scoop manifests point there.
set(TESSERA_DOWNLOAD_URL
    "${PROJECT_HOMEPAGE_URL}/download"
    CACHE STRING "Base address of the published releases (<base>/<version>/<file>)")
# Where the homepage serves the licence and the release notes (NEWS), which
# the winget manifests link to.
set(TESSERA_LICENSE_URL
    "${PROJECT_HOMEPAGE_URL}/LICENSE"
    CACHE STRING "Address of the licence's text")
set(TESSERA_NEWS_URL
    "${PROJECT_HOMEPAGE_URL}/NEWS"
    CACHE STRING "Address of the release notes")

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_title LIMIT_COUNT 1)
if(NOT licence_title MATCHES "^(.+) License$")
  message(FATAL_ERROR "LICENSE does not begin with \"<name> License\"")
endif()
set(TESSERA_LICENSE ${CMAKE_MATCH_1})
# Debian's machine-readable copyright names licences by its own short
# names, where the MIT licence is "Expat".
if(TESSERA_LICENSE STREQUAL "MIT")
  set(TESSERA_DEBIAN_LICENSE Expat)
else()
  set(TESSERA_DEBIAN_LICENSE ${TESSERA_LICENSE})
endif()

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE TESSERA_COPYRIGHT REGEX "^Copyright \\(c\\) "
     LIMIT_COUNT 1)
if(NOT TESSERA_COPYRIGHT MATCHES "^Copyright \\(c\\) ([0-9]+) (.+)$")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) <year> <holder>\"")
endif()
set(TESSERA_COPYRIGHT_YEAR ${CMAKE_MATCH_1})
set(TESSERA_VENDOR ${CMAKE_MATCH_2})

# The entries of packaging/changes.txt, newest first, as "version date
# text" strings; the newest is this release.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changes.txt TESSERA_CHANGES REGEX "^[^#]")
list(GET TESSERA_CHANGES 0 newest)
if(NOT newest MATCHES "^([^ ]+) ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]) (.+)$")
  message(FATAL_ERROR "packaging/changes.txt: \"${newest}\" is not \"<version> <YYYY-MM-DD> <text>\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changes.txt begins with version ${CMAKE_MATCH_1}, but the project "
                      "is ${PROJECT_VERSION}: add a line for ${PROJECT_VERSION} at its top")
endif()
set(TESSERA_RELEASE_DATE ${CMAKE_MATCH_2})
set(TESSERA_RELEASE_NOTES "${CMAKE_MATCH_3}")

# tessera_date_facts(<YYYY-MM-DD> <epoch var> <RFC 2822 var>): the date as
# seconds since 1970 (the time every archive member and package carries
# unless SOURCE_DATE_EPOCH says otherwise) and in the RFC 2822 form of
# Debian's changelog. Days are counted from the civil date by H. Hinnant's
# days_from_civil.
function(tessera_date_facts date epoch_var rfc2822_var)
  if(NOT date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "not a date YYYY-MM-DD: ${date}")
  endif()
  math(EXPR year "${CMAKE_MATCH_1}")
  math(EXPR month "${CMAKE_MATCH_2}")
  math(EXPR day "${CMAKE_MATCH_3}")
  set(day_text ${CMAKE_MATCH_3})
  if(month LESS_EQUAL 2)
    math(EXPR civil_year "${year} - 1")
    math(EXPR shifted_month "${month} + 9")
  else()
    set(civil_year ${year})
    math(EXPR shifted_month "${month} - 3")
  endif()
  math(EXPR era "${civil_year} / 400")
  math(EXPR year_of_era "${civil_year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${shifted_month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR epoch "${days} * 86400")
  math(EXPR weekday "(${days} + 4) % 7")
  set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
  list(GET weekday_names ${weekday} weekday_name)
  math(EXPR month_index "${month} - 1")
  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET month_names ${month_index} month_name)
  set(${epoch_var} ${epoch} PARENT_SCOPE)
  set(${rfc2822_var} "${weekday_name}, ${day_text} ${month_name} ${year} 00:00:00 +0000"
      PARENT_SCOPE)
endfunction()

tessera_date_facts(${TESSERA_RELEASE_DATE} TESSERA_RELEASE_EPOCH ignored)

# The package that brings each repository's key, by packaging/keyrings.txt:
# TESSERA_APT_KEYRING, TESSERA_RPM_KEYRING and TESSERA_PACMAN_KEYRING.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/keyrings.txt rows REGEX "^[^#]")
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^([a-z]+) +([a-z0-9][a-z0-9.+-]*)$")
    message(FATAL_ERROR "packaging/keyrings.txt: \"${row}\" is not \"repository package\"")
  endif()
  string(TOUPPER ${CMAKE_MATCH_1} repository)
  set(TESSERA_${repository}_KEYRING ${CMAKE_MATCH_2})
endforeach()
foreach(repository IN ITEMS APT RPM PACMAN)
  if(NOT TESSERA_${repository}_KEYRING)
    string(TOLOWER ${repository} repository)
    message(FATAL_ERROR "packaging/keyrings.txt has no row for ${repository}")
  endif()
endforeach()

# This build's rows of packaging/artifacts.txt, the table of what ships:
# TESSERA_<KIND> names each package it makes, and artifacts.txt in the
# build tree lists them all, with their kinds and sources, for tessera-release build
# and the checks; TESSERA_AUTHENTICODE pairs each file signed with its
# detached signature. A build for a platform the table has no rows for
# makes packages under CPack's own names.
if(WIN32)
  set(TESSERA_PLATFORM win32)
else()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}-${CMAKE_SYSTEM_NAME}" TESSERA_PLATFORM)
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/artifacts.txt rows REGEX "^[^#]")
set(listed)
set(TESSERA_AUTHENTICODE)
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^([^ ]+) +([^ ]+) +([a-z]+) +([^ ]+) *([^ ]*)$")
    message(FATAL_ERROR "packaging/artifacts.txt: \"${row}\" is not \"preset platform kind name [taken from]\"")
  endif()
  # The source archive: named in every build, which its RPMs build from;
  # listed by a build for the machine it runs on.
  set(row_listed TRUE)
  if(CMAKE_MATCH_2 STREQUAL "source" AND NOT WIN32)
    if(CMAKE_CROSSCOMPILING)
      set(row_listed FALSE)
    endif()
  elseif(NOT CMAKE_MATCH_2 STREQUAL TESSERA_PLATFORM)
    continue()
  endif()
  set(kind ${CMAKE_MATCH_3})
  string(REPLACE "@VERSION@" ${PROJECT_VERSION} source "${CMAKE_MATCH_5}")
  string(REPLACE "@VERSION@" ${PROJECT_VERSION} name ${CMAKE_MATCH_4})
  # The names a release folder may hold, which its verifier insists on.
  if(NOT name MATCHES "^[A-Za-z0-9][A-Za-z0-9._+-]*$")
    message(FATAL_ERROR "packaging/artifacts.txt: \"${name}\" has a character outside A-Z a-z 0-9 . _ + -")
  endif()
  if(kind STREQUAL authenticode)
    list(APPEND TESSERA_AUTHENTICODE ${source} ${name})
  elseif(NOT kind STREQUAL executable)
    string(TOUPPER ${kind} kind_variable)
    set(TESSERA_${kind_variable} ${name})
  endif()
  if(row_listed)
    string(APPEND listed "${kind}\t${name}\t${source}\n")
  endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/artifacts.txt "${listed}")
# The architectures of every platform's pacman package, in the table's
# order: those the AUR's PKGBUILD builds for.
set(TESSERA_PACMAN_ARCHES)
foreach(row IN LISTS rows)
  if(row MATCHES "^[^ ]+ +[^ ]+ +pacman +[^ ]+-([^-]+)\\.pkg\\.tar\\.zst( |$)")
    list(APPEND TESSERA_PACMAN_ARCHES ${CMAKE_MATCH_1})
  endif()
endforeach()
