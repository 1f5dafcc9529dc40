# cpack's External generator runs this with the staged, stripped install
# tree, and makes every Windows package from it: the zip, the MSI, and the
# winget and Scoop manifests, which carry the packages' hashes. The names
# and facts come from package_facts.cmake, which cpack has read.
#
# The zip is written by make_zip.py rather than by cpack's ZIP generator,
# which records the builder's user and group ids in every member.
set(stage ${CPACK_TEMPORARY_DIRECTORY})
set(out ${CPACK_PACKAGE_DIRECTORY})

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
function(make_zip source top output)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${packaging}/make_zip.py ${source} ${top} ${output}
                          $ENV{SOURCE_DATE_EPOCH} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "make_zip.py failed for ${output}: ${status}")
  endif()
endfunction()

# Authenticode, where tessera-release build asks for it: the table's signed files in
# the order they are made, the executable before the zip and the MSI take
# it, the MSI once it is made; each signature goes beside the packages.
include(${packaging}/authenticode.cmake)
function(authenticode_in folder)
  set(pairs ${TESSERA_AUTHENTICODE})
  while(pairs)
    list(POP_FRONT pairs file signature)
    if(EXISTS ${folder}/${file} AND NOT ("${folder}" STREQUAL "${out}" AND EXISTS ${stage}/${file}))
      authenticode(${folder}/${file} ${out}/${signature})
    endif()
  endwhile()
endfunction()
authenticode_in(${stage})

set(zip ${out}/${TESSERA_ZIP})
make_zip(${stage} ${TESSERA_ZIP_FOLDER} ${zip})

set(msi ${out}/${TESSERA_MSI})
include(${packaging}/make_msi.cmake)
authenticode_in(${out})

# The manifests point at the published packages by their hashes; Scoop's
# autoupdate finds later versions by the zip's name with $version in it.
set(release_url ${TESSERA_DOWNLOAD_URL}/${PROJECT_VERSION})
string(REPLACE "${PROJECT_VERSION}" "$version" TESSERA_ZIP_PATTERN ${TESSERA_ZIP})
string(REPLACE "${PROJECT_VERSION}" "$version" TESSERA_ZIP_FOLDER_PATTERN ${TESSERA_ZIP_FOLDER})
# Its checkver regex, applied to the newest release's SHA256SUMS (which
# the publisher copies to <download>/latest/), as JSON text: the name's
# dots escaped, the version a group of digits and dots.
string(REPLACE "." "\\\\." TESSERA_ZIP_REGEX ${TESSERA_ZIP_PATTERN})
string(REPLACE "$version" "([\\\\d.]+)" TESSERA_ZIP_REGEX ${TESSERA_ZIP_REGEX})
file(SHA256 ${zip} ZIP_SHA256)
file(SHA256 ${msi} MSI_SHA256)

# winget's manifests as its community repository takes them, three files
# in manifests/<letter>/<Publisher>/<Name>/<version>/, zipped; and the one
# file that "winget install --manifest" takes, made of the same lines.
string(REGEX MATCH "^([^.]+)\\.(.+)$" ignored ${TESSERA_WINGET_ID})
string(TOLOWER ${TESSERA_WINGET_ID} letter)
string(SUBSTRING ${letter} 0 1 letter)
set(winget_dir ${CPACK_TOPLEVEL_DIRECTORY}/winget)
set(winget_set ${winget_dir}/${letter}/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}/${PROJECT_VERSION})
file(REMOVE_RECURSE ${winget_dir})
# Texts as YAML's single-quoted strings take them; the description on one
# line.
string(REPLACE "\n" " " winget_description "${CPACK_PACKAGE_DESCRIPTION}")
string(REPLACE "'" "''" winget_description "${winget_description}")
string(REPLACE "'" "''" winget_release_notes "${TESSERA_RELEASE_NOTES}")
string(CONCAT singleton "# yaml-language-server: $schema=https://aka.ms/winget-manifest.singleton.${TESSERA_WINGET_SCHEMA}.schema.json\n"
       "# winget install --manifest ${TESSERA_WINGET}\n")
foreach(part version locale installer)
  set(name ${TESSERA_WINGET_ID}.${part}.yaml)
  if(part STREQUAL version)
    set(name ${TESSERA_WINGET_ID}.yaml)
  elseif(part STREQUAL locale)
    set(name ${TESSERA_WINGET_ID}.locale.en-US.yaml)
  endif()
  configure_file(${packaging}/winget.${part}.yaml.in ${winget_set}/${name} @ONLY)
  # The singleton takes every field of the locale and the installer once.
  if(NOT part STREQUAL version)
    file(STRINGS ${winget_set}/${name} lines)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^(#|ManifestType:|ManifestVersion:)"
         AND NOT (part STREQUAL installer AND line MATCHES "^Package(Identifier|Version):"))
        string(APPEND singleton "${line}\n")
      endif()
    endforeach()
  endif()
endforeach()
string(APPEND singleton "ManifestType: singleton\nManifestVersion: ${TESSERA_WINGET_SCHEMA}\n")
file(WRITE ${out}/${TESSERA_WINGET} "${singleton}")
make_zip(${winget_dir} manifests ${out}/${TESSERA_WINGETREPO})
# The Scoop manifest takes the place of the generator's own description
# of the package, which it has written under that name, so that the
# generator copies out the manifest.
configure_file(${packaging}/scoop.json.in ${CPACK_TOPLEVEL_DIRECTORY}/${TESSERA_SCOOP} @ONLY)

set(CPACK_EXTERNAL_BUILT_PACKAGES ${zip} ${msi} ${out}/${TESSERA_WINGET} ${out}/${TESSERA_WINGETREPO})
