# Makes ${msi}, the Windows installer, from the staged tree ${stage}, with
# wixl and msibuild of msitools. Included by cpack_windows.cmake.
#
# The same inputs give the same bytes: the product and package codes are
# name-based UUIDs (version 5) under the upgrade code, the package code
# over the inputs' hashes too; the files carry the release time, and so
# does the summary, for which wixl reads the clock (run under faketime).
# What wixl 0.101 cannot write is added to the database it made: the
# Environment table (wixl rejects <Environment>) with the actions that
# apply it, the executable's File.Version (wixl leaves it empty), and the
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

set(inputs Tessera.exe LICENSE.txt README.txt tessera.ico tessera.wxs Environment.idt)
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
# Standard places of the two actions in the execute sequence.
execute_process(
  COMMAND
    ${frozen} ${TESSERA_msibuild} ${msi} -i Environment.idt -q
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
    -q
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
    -q
    "UPDATE `File` SET `Version` = '${PROJECT_VERSION}', `Language` = '1033' WHERE `File` = 'Tessera.exe'"
    # A versioned file has no hash row: its version decides its updates.
    -q "DELETE FROM `MsiFileHash` WHERE `File_` = 'Tessera.exe'"
    # Apps & features shows the folder; set once the folders are resolved.
    -q
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetARPINSTALLLOCATION', 51, 'ARPINSTALLLOCATION', '[INSTALLFOLDER]')"
    -q
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetARPINSTALLLOCATION', 1010)"
    # The remembered folder, unless the command line named one; either
    # way INSTALLFOLDER is secure, so that it reaches the elevated part.
    -q
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('UseRememberedFolder', 51, 'INSTALLFOLDER', '[REMEMBEREDFOLDER]')"
    -q
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('UseRememberedFolder', 'REMEMBEREDFOLDER AND NOT INSTALLFOLDER', 51)"
    -q
    "INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('UseRememberedFolder', 'REMEMBEREDFOLDER AND NOT INSTALLFOLDER', 51)"
    # The PATH entry only where PATH lacks the folder, in any case, so
    # that an uninstall leaves an entry the user had: before the
    # components' conditions are read (CostFinalize, 1000), PATH and the
    # entry as ;-ended elements, the entry as the folder will be (the one
    # named, with its final \, else the default). An upgrade keeps an entry an earlier
    # version added (PATHADDED).
    -q
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('PathElements', 51, 'PATHELEMENTS', ';[%PATH];')"
    -q
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('PathEntryNamed', 51, 'PATHENTRY', ';[INSTALLFOLDER];')"
    -q
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('PathEntryDefault', 51, 'PATHENTRY', ';[ProgramFilesFolder]Tessera\\;')"
    -q
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('PathElements', 52)"
    -q
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('PathEntryNamedSlash', 51, 'PATHENTRY', ';[INSTALLFOLDER]\\;')"
    -q
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('PathEntryNamed', 'INSTALLFOLDER >> \"\\\"', 53)"
    -q
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('PathEntryNamedSlash', 'INSTALLFOLDER AND NOT (INSTALLFOLDER >> \"\\\")', 53)"
    -q
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('PathEntryDefault', 'NOT INSTALLFOLDER', 54)"
    -q
    "UPDATE `Component` SET `Condition` = 'PATHADDED OR NOT (PATHELEMENTS ~>< PATHENTRY)' WHERE `Component` = 'PathEntry'"
    -q
    "UPDATE `Property` SET `Value` = 'INSTALLFOLDER;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED' WHERE `Property` = 'SecureCustomProperties'"
    -s "Tessera ${PROJECT_VERSION}" "${TESSERA_VENDOR}" "Intel;1033" "{${MSI_PACKAGE_CODE}}"
  WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
