# Makes ${msi}, the Windows installer, from the staged tree ${stage}, with
# wixl and msibuild of msitools. Included by cpack_windows.cmake.
#
# The same inputs give the same bytes: the product and package codes are
# name-based UUIDs (version 5) under the upgrade code, the package code
# over the inputs' hashes too; the files carry the release time, and so
# does the summary, for which wixl reads the clock (run under faketime).
# What wixl 0.101 cannot write is added to the database it made: the
# Environment table (wixl rejects <Environment>) with the actions that
# apply it, the custom actions that set properties (wixl 0.101 makes
# them deferred, type 2099, and places them after InstallFinalize,
# whatever the source says), the executable's File.Version (wixl leaves it empty), and the
# package code (wixl ignores Package/@Id and draws a random one).

foreach(tool wixl msibuild faketime)
  find_program(TESSERA_${tool} ${tool})
  if(NOT TESSERA_${tool})
    message(FATAL_ERROR "${tool} not found; the MSI needs msitools, wixl and faketime "
                        "(apt-get install msitools wixl faketime)")
  endif()
endforeach()

set(work ${CPACK_TOPLEVEL_DIRECTORY}/msi)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

string(UUID MSI_PRODUCT_CODE NAMESPACE ${TESSERA_UPGRADE_CODE}
       NAME "ProductCode ${PROJECT_VERSION}" TYPE SHA1 UPPER)
# Each component's GUID is named by its key's place, so that it stays the
# same from version to version and changes only with that place.
foreach(component PROGRAM:Tessera.exe LICENCE:LICENSE.txt README:README.txt
                  FOLDER:HKLM/Software/Tessera/InstallFolder PATHENTRY:HKLM/Software/Tessera/PathEntry)
  string(REGEX MATCH "^([A-Z]+):(.*)$" ignored ${component})
  string(UUID MSI_${CMAKE_MATCH_1}_COMPONENT NAMESPACE ${TESSERA_UPGRADE_CODE}
         NAME "Component INSTALLFOLDER/${CMAKE_MATCH_2}" TYPE SHA1 UPPER)
endforeach()
configure_file(${packaging}/tessera.wxs.in ${work}/tessera.wxs @ONLY)
file(COPY_FILE ${stage}/Tessera.exe ${work}/Tessera.exe)
file(COPY_FILE ${stage}/LICENSE.txt ${work}/LICENSE.txt)
file(COPY_FILE ${stage}/README.txt ${work}/README.txt)
file(COPY_FILE ${PROJECT_SOURCE_DIR}/resources/tessera.ico ${work}/tessera.ico)
file(COPY_FILE ${packaging}/msi_environment.idt ${work}/Environment.idt)
file(COPY_FILE ${packaging}/msi_custom_actions.idt ${work}/CustomAction.idt)

set(inputs Tessera.exe LICENSE.txt README.txt tessera.ico tessera.wxs Environment.idt CustomAction.idt)
set(hashes)
foreach(input IN LISTS inputs)
  file(SHA256 ${work}/${input} hash)
  string(APPEND hashes " ${input}=${hash}")
  # The cabinet keeps every file's time.
  execute_process(COMMAND touch -d @$ENV{SOURCE_DATE_EPOCH} ${work}/${input}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(UUID MSI_PACKAGE_CODE NAMESPACE ${TESSERA_UPGRADE_CODE}
       NAME "PackageCode ${PROJECT_VERSION}${hashes}" TYPE SHA1 UPPER)

# string(TIMESTAMP) reads SOURCE_DATE_EPOCH, which package_facts.cmake set, as
# cpack read it (release_epoch.cmake).
string(TIMESTAMP release_time "%Y-%m-%d %H:%M:%S" UTC)
set(frozen ${CMAKE_COMMAND} -E env TZ=UTC ${TESSERA_faketime} -f "${release_time}")
execute_process(COMMAND ${frozen} ${TESSERA_wixl} --arch x86 -o ${msi} tessera.wxs
                WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
# Where the custom actions (msi_custom_actions.idt, each setting a
# property) run, as Action|Condition|Sequence. The remembered folder is
# taken unless the command line named one (INSTALLFOLDER is secure, so
# that what is named reaches the elevated part).
#
# Then whether the system PATH already holds the folder, read from the
# registry where it is kept (SYSTEMPATH; the environment of msiexec, or
# of the Installer service, may be older than the value the install
# edits), before the components' conditions are read (CostFinalize,
# 1000): PATH as ;-bounded elements, and the folder as the ones it may
# be written as, with and without its final \, compared case-blind (~><);
# the folder as named (with the \ it was named with, if any), else the
# default; for the default, also through the variable that names it,
# unexpanded as the registry holds a REG_EXPAND_SZ (%ProgramFiles% on
# 32-bit Windows, %ProgramFiles(x86)% for a 32-bit package on 64-bit
# Windows). Windows Installer documents a raw REG_EXPAND_SZ as read as #%
# and the unexpanded text (so the first element is also looked for after
# #%); Wine's msi reads it expanded, which the folder's own forms match.
set(is_default "(PATHFOLDER ~= DEFAULTFOLDER OR PATHFOLDER ~= DEFAULTFOLDERSLASH)")
string(CONCAT in_path "PATHELEMENTS ~>< PATHFORM1 OR PATHELEMENTS ~>< PATHFORM2"
       " OR PATHELEMENTS ~>< PATHFORM3 OR PATHELEMENTS ~>< PATHFORM4")
string(CONCAT in_path_variable "PATHELEMENTS ~>< PATHFORM5 OR PATHELEMENTS ~>< PATHFORM6"
       " OR PATHELEMENTS ~>< PATHFORM7 OR PATHELEMENTS ~>< PATHFORM8")
set(execute_actions
    "SetARPINSTALLLOCATION||1010"
    "UseRememberedFolder|REMEMBEREDFOLDER AND NOT INSTALLFOLDER|51"
    "DefaultFolder||52"
    "DefaultFolderSlash||52"
    "PathFolderNamed|INSTALLFOLDER|53"
    "PathFolderDefault|NOT INSTALLFOLDER|53"
    "PathVariableFolder|NOT VersionNT64 AND ${is_default}|54"
    "PathVariableFolder64|VersionNT64 AND ${is_default}|54"
    "PathElements||55"
    "PathForm1||56" "PathForm2||56" "PathForm3||56" "PathForm4||56"
    "PathForm5||56" "PathForm6||56" "PathForm7||56" "PathForm8||56"
    "PathHeld|${in_path}|57"
    "PathHeldVariable|PATHVARIABLEFOLDER AND (${in_path_variable})|57")
set(sequence_rows)
foreach(row IN LISTS execute_actions)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 action)
  list(GET fields 1 condition)
  list(GET fields 2 sequence)
  list(APPEND sequence_rows -q
       "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('${action}', '${condition}', ${sequence})")
endforeach()
execute_process(
  COMMAND
    ${frozen} ${TESSERA_msibuild} ${msi} -i Environment.idt -i CustomAction.idt
    # Standard places of the two actions that apply the Environment table.
    -q
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
    -q
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
    -q
    "UPDATE `File` SET `Version` = '${PROJECT_VERSION}', `Language` = '1033' WHERE `File` = 'Tessera.exe'"
    # A versioned file has no hash row: its version decides its updates.
    -q "DELETE FROM `MsiFileHash` WHERE `File_` = 'Tessera.exe'"
    ${sequence_rows}
    -q
    "INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('UseRememberedFolder', 'REMEMBEREDFOLDER AND NOT INSTALLFOLDER', 51)"
    # The PATH entry where the system PATH lacks the folder, so that an
    # uninstall leaves an entry the user had; an upgrade keeps an entry
    # an earlier version added (PATHADDED), which PATH still holds when
    # the conditions are read.
    -q
    "UPDATE `Component` SET `Condition` = 'PATHADDED OR NOT PATHHELD' WHERE `Component` = 'PathEntry'"
    -q
    "UPDATE `Property` SET `Value` = 'INSTALLFOLDER;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED' WHERE `Property` = 'SecureCustomProperties'"
    -s "Tessera ${PROJECT_VERSION}" "${TESSERA_VENDOR}" "Intel;1033" "{${MSI_PACKAGE_CODE}}"
  WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
