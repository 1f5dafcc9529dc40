# Makes the Windows packages from the build tree into a scratch folder and
# checks them: the zip holds exactly the executable, the README and the
# licence under the package's own folder; the MSI's tables say what
# Windows Installer needs; the executable is the same bytes loose, in the
# zip and in the MSI; the manifests carry the packages' hashes.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... -DUPGRADE_CODE=...
#         -DVENDOR=... -P check_windows_packages.cmake

set(out ${WORK_DIR}/packages)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -B ${out}
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${status}\n${log}")
endif()

set(failures)
macro(expect what actual wanted)
  if(NOT "${actual}" STREQUAL "${wanted}")
    list(APPEND failures "${what}: \"${actual}\", expected \"${wanted}\"")
  endif()
endmacro()

set(name tessera-${VERSION}-win32)
set(zip ${out}/${name}.zip)
set(msi ${out}/${name}.msi)
foreach(file ${zip} ${msi} ${out}/Tessera.exe ${out}/tessera.winget.yaml ${out}/tessera.json)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "cpack made no ${file}")
  endif()
endforeach()

# The zip.
set(unzipped ${WORK_DIR}/unzipped)
file(REMOVE_RECURSE ${unzipped})
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${unzipped})
file(GLOB_RECURSE members RELATIVE ${unzipped} ${unzipped}/*)
list(SORT members)
expect("zip members" "${members}" "${name}/LICENSE.txt;${name}/README.txt;${name}/Tessera.exe")

# README.txt: every line ends in CR LF. file(READ) as text would drop the
# CRs, so the bytes are read as hex, each followed by a space, which keeps
# every match below on a byte's boundary.
file(READ ${unzipped}/${name}/README.txt readme HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\1 " bytes "${readme}")
string(REPLACE "0d 0a " "" without_line_ends "${bytes}")
string(LENGTH "${bytes}" with_length)
string(LENGTH "${without_line_ends}" without_length)
math(EXPR line_count "(${with_length} - ${without_length}) / 6")
string(FIND "${without_line_ends}" "0a " bare_line_feed)
string(FIND "${without_line_ends}" "0d " bare_return)
expect("README.txt: a line feed without CR at hex offset" "${bare_line_feed}" "-1")
expect("README.txt: a CR without line feed at hex offset" "${bare_return}" "-1")
if(line_count LESS 20)
  list(APPEND failures "README.txt has ${line_count} CR LF line ends")
endif()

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
msi_table(File files)
if(NOT files MATCHES "\nTessera\\.exe\tProgram\tTessera\\.exe\t[0-9]+\t${VERSION}\t1033\t")
  list(APPEND failures "File table: no version for Tessera.exe:\n${files}")
endif()
msi_table(Environment environment)
expect("Environment rows" "${environment}"
       "Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\nPATH\t=-*PATH\t[~];[INSTALLFOLDER]\tProgram\n")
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
file(SHA256 ${out}/Tessera.exe loose)
file(SHA256 ${unzipped}/${name}/Tessera.exe in_zip)
if(msi_exe)
  file(SHA256 ${msi_exe} in_msi)
endif()
expect("Tessera.exe in the zip" "${in_zip}" "${loose}")
expect("Tessera.exe in the MSI" "${in_msi}" "${loose}")

# The manifests name the packages by their hashes.
file(SHA256 ${zip} zip_hash)
file(SHA256 ${msi} msi_hash)
file(READ ${out}/tessera.winget.yaml winget)
file(READ ${out}/tessera.json scoop)
string(FIND "${winget}" "InstallerSha256: ${msi_hash}\n" at)
if(at EQUAL -1)
  list(APPEND failures "the winget manifest lacks the MSI's hash")
endif()
string(JSON scoop_hash ERROR_VARIABLE json_error GET "${scoop}" hash)
expect("Scoop manifest's hash" "${scoop_hash}" "${zip_hash}")
string(JSON scoop_bin ERROR_VARIABLE json_error GET "${scoop}" bin 0 1)
expect("Scoop manifest's alias" "${scoop_bin}" "tessera")

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
file(REMOVE_RECURSE ${out} ${unzipped} ${extracted})
