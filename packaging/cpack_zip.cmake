# cpack's External generator runs this with the staged install tree. The
# zip is written by make_zip.py rather than by cpack's ZIP generator,
# which records the builder's user and group ids in every member.
set(zip ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip)
execute_process(
  COMMAND ${CPACK_TESSERA_PYTHON} ${CPACK_TESSERA_SOURCE_DIR}/packaging/make_zip.py
          ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_PACKAGE_FILE_NAME} ${zip} $ENV{SOURCE_DATE_EPOCH}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_zip.py failed: ${status}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${zip})
