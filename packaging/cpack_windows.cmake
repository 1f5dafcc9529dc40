# cpack's External generator runs this with the staged, stripped install
# tree, and makes every Windows artifact from it: the zip, the MSI, the
# loose Tessera.exe (the very bytes inside both), and the winget and Scoop
# manifests, which carry the packages' hashes.
#
# The zip is written by make_zip.py rather than by cpack's ZIP generator,
# which records the builder's user and group ids in every member.
set(stage ${CPACK_TEMPORARY_DIRECTORY})
set(out ${CPACK_PACKAGE_DIRECTORY})
set(zip ${out}/${CPACK_PACKAGE_FILE_NAME}.zip)
execute_process(
  COMMAND ${CPACK_TESSERA_PYTHON} ${CPACK_TESSERA_SOURCE_DIR}/packaging/make_zip.py ${stage}
          ${CPACK_PACKAGE_FILE_NAME} ${zip} $ENV{SOURCE_DATE_EPOCH}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_zip.py failed: ${status}")
endif()

include(${CPACK_TESSERA_SOURCE_DIR}/packaging/make_msi.cmake)

file(COPY_FILE ${stage}/Tessera.exe ${out}/Tessera.exe)

# The manifests point at the published packages by their hashes.
set(release_url ${CPACK_TESSERA_DOWNLOAD_URL}/${CPACK_PACKAGE_VERSION})
file(SHA256 ${zip} ZIP_SHA256)
file(SHA256 ${msi} MSI_SHA256)
configure_file(${CPACK_TESSERA_SOURCE_DIR}/packaging/winget.yaml.in ${out}/tessera.winget.yaml
               @ONLY)
configure_file(${CPACK_TESSERA_SOURCE_DIR}/packaging/scoop.json.in ${out}/tessera.json @ONLY)

set(CPACK_EXTERNAL_BUILT_PACKAGES ${zip} ${msi} ${out}/Tessera.exe ${out}/tessera.winget.yaml
                                  ${out}/tessera.json)
