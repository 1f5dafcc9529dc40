# Makes the Windows zip from the build tree into a scratch folder and
# checks that it holds exactly the executable, the README and the licence,
# under the package's own folder.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -P check_zip.cmake

set(out ${WORK_DIR}/zip)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -B ${out}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${status}")
endif()

file(GLOB zips ${out}/*.zip)
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one zip in ${out}, found: ${zips}")
endif()
cmake_path(GET zips STEM LAST_ONLY folder)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zips} OUTPUT_VARIABLE listing
                RESULT_VARIABLE status)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" members "${listing}")
list(FILTER members EXCLUDE REGEX "/$")
list(SORT members)
set(expected ${folder}/LICENSE.txt ${folder}/README.md ${folder}/Tessera.exe)
if(NOT status EQUAL 0 OR NOT members STREQUAL expected)
  message(FATAL_ERROR "zip members:\n  ${members}\nexpected:\n  ${expected}")
endif()
file(REMOVE_RECURSE ${out})
