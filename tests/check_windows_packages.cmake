# Makes the Windows packages from the build tree into a scratch folder,
# as tessera-release build does (cpack, then the loose executable taken out of its
# package), and checks them: every file the build's list of what it ships
# names is made; the zip holds exactly the executable, the README and the
# licence under the package's own folder; the MSI's tables say what
# Windows Installer needs; the executable is the same bytes loose, in the
# zip and in the MSI; the manifests carry the packages' hashes.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... -DUPGRADE_CODE=...
#         -DVENDOR=... -DSOURCE_DIR=... -P check_windows_packages.cmake

cmake_minimum_required(VERSION 3.25)
set(out ${WORK_DIR}/packages)
file(REMOVE_RECURSE ${out})
foreach(step "${CMAKE_CPACK_COMMAND};--config;${BUILD_DIR}/CPackConfig.cmake;-B;${out}"
             "${CMAKE_COMMAND};-DLIST=${BUILD_DIR}/artifacts.txt;-DDIR=${out};-P;${SOURCE_DIR}/packaging/take_executables.cmake")
  execute_process(COMMAND ${step} RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${step} failed: ${status}\n${log}")
  endif()
endforeach()

set(failures)
macro(expect what actual wanted)
  if(NOT "${actual}" STREQUAL "${wanted}")
    list(APPEND failures "${what}: \"${actual}\", expected \"${wanted}\"")
  endif()
endmacro()

file(STRINGS ${BUILD_DIR}/artifacts.txt rows)
foreach(row IN LISTS rows)
  string(REPLACE "\t" ";" fields "${row};")
  list(GET fields 0 kind)
  list(GET fields 1 file)
  if(kind STREQUAL authenticode)
    continue()  # made only by a signed release
  endif()
  set(${kind} ${out}/${file})
  if(NOT EXISTS ${out}/${file})
    message(FATAL_ERROR "the packaging made no ${file}, which ${BUILD_DIR}/artifacts.txt lists")
  endif()
endforeach()
string(REGEX REPLACE "\\.zip$" "" name ${zip})
get_filename_component(name ${name} NAME)

# The zip.
set(unzipped ${WORK_DIR}/unzipped)
file(REMOVE_RECURSE ${unzipped})
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${unzipped})
file(GLOB_RECURSE members RELATIVE ${unzipped} ${unzipped}/*)
list(SORT members)
expect("zip members" "${members}" "${name}/LICENSE.txt;${name}/NEWS.txt;${name}/README.txt;${name}/Tessera.exe")
set(unzipped ${unzipped}/${name})

# Every text file for Windows users ends each line in CR LF. file(READ)
# as text would drop the CRs, so the bytes are read as hex, each followed
# by a space, which keeps every match below on a byte's boundary.
function(expect_crlf file minimum_lines)
  file(READ ${unzipped}/${file} text HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\1 " bytes "${text}")
  string(REPLACE "0d 0a " "" without_line_ends "${bytes}")
  string(LENGTH "${bytes}" with_length)
  string(LENGTH "${without_line_ends}" without_length)
  math(EXPR line_count "(${with_length} - ${without_length}) / 6")
  string(FIND "${without_line_ends}" "0a " bare_line_feed)
  string(FIND "${without_line_ends}" "0d " bare_return)
  if(NOT bare_line_feed EQUAL -1 OR NOT bare_return EQUAL -1 OR line_count LESS minimum_lines)
    set(failures ${failures} "${file}: a bare LF or CR, or only ${line_count} CR LF line ends"
        PARENT_SCOPE)
  endif()
endfunction()
expect_crlf(README.txt 20)
# README.txt is read in Notepad and in a console of 80 columns, in any
# code page: lines of at most 76 characters, printable ASCII.
file(STRINGS ${unzipped}/README.txt long_lines LENGTH_MINIMUM 77)
file(READ ${unzipped}/README.txt readme HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\1 " readme "${readme}")
string(REGEX MATCH "(^| )([89a-f][0-9a-f]|0[0-9bcef]|1[0-9a-f]|7f) " not_ascii "${readme}")
if(long_lines OR not_ascii)
  list(APPEND failures "README.txt: a line over 76 characters or a byte that is not printable ASCII:"
       "${long_lines}")
endif()
expect_crlf(LICENSE.txt 10)
expect_crlf(NEWS.txt 3)

# The MSI's tables.
function(msi_table table result)
  execute_process(COMMAND msiinfo export ${msi} ${table} OUTPUT_VARIABLE rows
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "msiinfo export ${table} failed")
  endif()
  string(REPLACE "\r" "" rows "${rows}")
  set(${result} "${rows}" PARENT_SCOPE)
endfunction()
# The value in column of the row whose first column is key, found by the
# columns' names (the first line msiinfo gives), or "(none)".
function(msi_value table key column result)
  msi_table(${table} rows)
  # A value's own semicolons would split CMake's lists: held as a mark.
  string(REPLACE ";" "<semicolon>" rows "${rows}")
  string(REPLACE "\n" ";" lines "${rows}")
  list(GET lines 0 header)
  string(REPLACE "\t" ";" names "${header}")
  list(FIND names ${column} index)
  set(value "(none)")
  list(LENGTH lines count)
  if(index GREATER -1 AND count GREATER 3)
    list(SUBLIST lines 3 -1 lines)
    foreach(line IN LISTS lines)
      if(line STREQUAL "")
        continue()
      endif()
      string(REPLACE "\t" ";" fields "${line}")
      list(GET fields 0 first)
      if(first STREQUAL key)
        list(GET fields ${index} value)
      endif()
    endforeach()
  endif()
  string(REPLACE "<semicolon>" ";" value "${value}")
  set(${result} "${value}" PARENT_SCOPE)
endfunction()
msi_table(Property properties)
foreach(pair "ProductVersion\t${VERSION}" "Manufacturer\t${VENDOR}"
             "UpgradeCode\t{${UPGRADE_CODE}}" "ARPPRODUCTICON\ttessera.ico" "ARPNOMODIFY\t1")
  string(FIND "${properties}" "\n${pair}\n" at)
  if(at EQUAL -1)
    list(APPEND failures "Property table lacks ${pair}")
  endif()
endforeach()
msi_table(Upgrade upgrades)
# Older versions found and replaced (attribute 1: migrate features), newer
# ones only detected, which the launch condition then refuses.
foreach(row "{${UPGRADE_CODE}}\t\t${VERSION}\t\t1\t\tWIX_UPGRADE_DETECTED"
            "{${UPGRADE_CODE}}\t${VERSION}\t\t\t2\t\tWIX_DOWNGRADE_DETECTED")
  string(FIND "${upgrades}" "\n${row}\n" at)
  if(at EQUAL -1)
    list(APPEND failures "Upgrade table lacks ${row}:\n${upgrades}")
  endif()
endforeach()
msi_table(LaunchCondition conditions)
if(NOT conditions MATCHES "\nNOT WIX_DOWNGRADE_DETECTED\tA newer version of Tessera")
  list(APPEND failures "no downgrade condition:\n${conditions}")
endif()
msi_value(File Tessera.exe Version exe_version)
expect("File table: Tessera.exe's version" "${exe_version}" "${VERSION}")
# One component a file, the file its key path; no hash row for the
# versioned executable.
foreach(file Tessera.exe LICENSE.txt README.txt)
  msi_value(File ${file} Component_ component)
  msi_value(Component ${component} KeyPath key)
  expect("${file}: its component's key path" "${key}" "${file}")
endforeach()
msi_value(MsiFileHash Tessera.exe File_ hashed)
expect("MsiFileHash row for Tessera.exe" "${hashed}" "(none)")
msi_value(Environment PATH Value path_value)
expect("Environment: PATH" "${path_value}" "[~];[INSTALLFOLDER]")
# The PATH entry in a component of its own, installed only where PATH
# lacks the folder or an earlier version added it.
msi_value(Environment PATH Component_ path_component)
expect("Environment: PATH's component" "${path_component}" "PathEntry")
msi_value(Component PathEntry Condition path_condition)
expect("the PATH entry's condition" "${path_condition}" "PATHADDED OR NOT PATHHELD")
# ... which is, on the system PATH as the registry holds it, not on the
# environment msiexec was started with.
msi_value(CustomAction PathElements Target path_elements)
expect("the PATH the condition reads" "${path_elements}" ";[SYSTEMPATH];")
msi_value(AppSearch SYSTEMPATH Signature_ path_search)
msi_value(RegLocator "${path_search}" Key path_key)
msi_value(RegLocator "${path_search}" Root path_root)
# expect() is a macro, which would read the key's \ as escapes.
string(REPLACE "\\" "/" path_key "${path_key}")
expect("where SYSTEMPATH is read" "${path_root}:${path_key}"
       "2:SYSTEM/CurrentControlSet/Control/Session Manager/Environment")
# The chosen folder: remembered for the next install, shown in Apps &
# features.
msi_value(AppSearch REMEMBEREDFOLDER Signature_ search)
expect("AppSearch for REMEMBEREDFOLDER" "${search}" "RememberedFolder")
# ... taken only when the command line names no folder, which is secure.
msi_value(InstallExecuteSequence UseRememberedFolder Condition remembered_when)
expect("when the remembered folder is used" "${remembered_when}" "REMEMBEREDFOLDER AND NOT INSTALLFOLDER")
msi_value(CustomAction UseRememberedFolder Target remembered)
expect("the remembered folder's action" "${remembered}" "[REMEMBEREDFOLDER]")
msi_value(Property SecureCustomProperties Value secure)
if(NOT "${secure}" MATCHES "(^|;)INSTALLFOLDER(;|$)")
  list(APPEND failures "INSTALLFOLDER is not secure: ${secure}")
endif()
msi_value(CustomAction SetARPINSTALLLOCATION Target arp)
expect("ARPINSTALLLOCATION" "${arp}" "[INSTALLFOLDER]")
msi_table(InstallExecuteSequence sequence)
foreach(action "RemoveEnvironmentStrings\t\t3300" "WriteEnvironmentStrings\t\t5200"
               "RemoveExistingProducts\t\t1401")
  string(FIND "${sequence}" "\n${action}\n" at)
  if(at EQUAL -1)
    list(APPEND failures "InstallExecuteSequence lacks ${action}")
  endif()
endforeach()

# One executable: the same bytes loose, in the zip and in the MSI.
set(extracted ${WORK_DIR}/msi-files)
file(REMOVE_RECURSE ${extracted})
execute_process(COMMAND msiextract -C ${extracted} ${msi} OUTPUT_QUIET RESULT_VARIABLE status)
file(GLOB_RECURSE msi_exe ${extracted}/*Tessera.exe)
file(SHA256 ${executable} loose)
file(SHA256 ${unzipped}/Tessera.exe in_zip)
if(msi_exe)
  file(SHA256 ${msi_exe} in_msi)
endif()
expect("Tessera.exe in the zip" "${in_zip}" "${loose}")
expect("Tessera.exe in the MSI" "${in_msi}" "${loose}")

# The manifests name the packages by their hashes.
file(SHA256 ${zip} zip_hash)
file(SHA256 ${msi} msi_hash)
file(READ ${winget} winget_text)
file(READ ${scoop} scoop_text)
string(FIND "${winget_text}" "InstallerSha256: ${msi_hash}\n" at)
if(at EQUAL -1)
  list(APPEND failures "the winget manifest lacks the MSI's hash")
endif()
# winget's type is the tool that made the MSI, which its summary names:
# "wix" for WiX's, "msi" for any other (msitools here).
execute_process(COMMAND msiinfo suminfo ${msi} OUTPUT_VARIABLE summary)
string(REGEX MATCH "\nApplication: ([^\n]*)" ignored "${summary}")
set(msi_maker "${CMAKE_MATCH_1}")
set(installer_type msi)
if(msi_maker MATCHES "^Windows Installer XML|WiX")
  set(installer_type wix)
endif()
string(FIND "${winget_text}" "    InstallerType: ${installer_type}\n" at)
if(at EQUAL -1)
  list(APPEND failures "the winget manifest's InstallerType is not ${installer_type}, for an MSI of ${msi_maker}")
endif()
string(FIND "${winget_text}" "InstallLocation: INSTALLFOLDER=\"<INSTALLPATH>\"\n" at)
if(at EQUAL -1)
  list(APPEND failures "the winget manifest does not pass winget's --location as INSTALLFOLDER")
endif()
# The community repository's three files, in its layout, with the same
# facts as the singleton.
set(unzipped_set ${WORK_DIR}/winget-set)
file(REMOVE_RECURSE ${unzipped_set})
file(ARCHIVE_EXTRACT INPUT ${wingetrepo} DESTINATION ${unzipped_set})
file(GLOB_RECURSE set_members RELATIVE ${unzipped_set} ${unzipped_set}/*)
list(SORT set_members)
string(REGEX MATCH "PackageIdentifier: ([^.\n]+)\\.([^\n]+)" ignored "${winget_text}")
set(id ${CMAKE_MATCH_1}.${CMAKE_MATCH_2})
string(TOLOWER ${id} letter)
string(SUBSTRING ${letter} 0 1 letter)
set(set_dir manifests/${letter}/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}/${VERSION})
expect("winget repository files" "${set_members}"
       "${set_dir}/${id}.installer.yaml;${set_dir}/${id}.locale.en-US.yaml;${set_dir}/${id}.yaml")
file(READ ${unzipped_set}/${set_dir}/${id}.installer.yaml installer_text)
file(READ ${unzipped_set}/${set_dir}/${id}.locale.en-US.yaml locale_text)
foreach(fact "InstallerSha256: ${msi_hash}\n" "InstallLocation: INSTALLFOLDER=\"<INSTALLPATH>\"\n"
             "ManifestType: installer\n")
  string(FIND "${installer_text}" "${fact}" at)
  if(at EQUAL -1)
    list(APPEND failures "the installer manifest lacks ${fact}")
  endif()
endforeach()
# Every line of the locale and installer manifests but their kind is the
# singleton's.
string(REGEX REPLACE "(^|\n)(#|Manifest)[^\n]*" "" set_lines "${locale_text}${installer_text}")
string(REPLACE "\n" ";" set_lines "${set_lines}")
foreach(line IN LISTS set_lines)
  string(FIND "${winget_text}" "${line}\n" at)
  if(NOT line STREQUAL "" AND at EQUAL -1)
    list(APPEND failures "the singleton lacks the line \"${line}\"")
  endif()
endforeach()
string(JSON scoop_hash ERROR_VARIABLE json_error GET "${scoop_text}" hash)
expect("Scoop manifest's hash" "${scoop_hash}" "${zip_hash}")
string(JSON scoop_bin ERROR_VARIABLE json_error GET "${scoop_text}" bin)
expect("Scoop manifest's command" "${scoop_bin}" "Tessera.exe")

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
file(REMOVE_RECURSE ${out} ${unzipped} ${extracted} ${unzipped_set})
