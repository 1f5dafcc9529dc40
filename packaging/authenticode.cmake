# authenticode(<file> <signature>): signs <file> in place with Authenticode
# (SHA-256, the release time as its signing time, the project's name and
# homepage for the prompt Windows shows) and writes the signature alone,
# DER PKCS#7, to <signature>. Where a folder of published signatures is
# named instead, the one of that name is attached, which gives the signed
# file bit for bit without the certificate. tessera-release build names either for
# the Windows package step only:
#   TESSERA_AUTHENTICODE_CERT               the PKCS#12 file
#   TESSERA_AUTHENTICODE_PASSWORD_FILE      the file holding its password
#   TESSERA_AUTHENTICODE_TIMESTAMP          an RFC 3161 server, if any
#   TESSERA_AUTHENTICODE_SIGNATURES         the folder of published signatures
# Neither named, nothing is signed. Included by cpack_windows.cmake.
#
# osslsigncode's versions differ in the forms of a signature they write
# and take, and in what they say of a digest (2.5, Debian 12's, against
# 2.9): authenticode_signature.py turns what one extracts into the DER
# alone, gives it as PEM to attach, which every version takes, and reads
# the digest a signature signs from its bytes.

# authenticode_python(<what> <arguments>...): authenticode_signature.py run.
function(authenticode_python what)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/authenticode_signature.py ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE said)
  if(NOT status EQUAL 0)
    string(STRIP "${said}" said)
    message(FATAL_ERROR "${what}: ${said}")
  endif()
  string(STRIP "${output}" output)
  set(authenticode_output "${output}" PARENT_SCOPE)
endfunction()

# authenticode_extract(<signed file> <signature>): its signature, DER.
function(authenticode_extract file signature)
  file(REMOVE ${signature}.extracted)
  execute_process(COMMAND ${TESSERA_OSSLSIGNCODE} extract-signature -in ${file} -out ${signature}.extracted
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    string(STRIP "${output}" output)
    message(FATAL_ERROR "osslsigncode extract-signature failed for ${file}: ${output}")
  endif()
  authenticode_python("the signature of ${file}" der ${signature}.extracted ${signature})
  file(REMOVE ${signature}.extracted)
endfunction()

# authenticode_digest(<file> <var>): the digest osslsigncode signs for
# <file>, taken from its signature by a key made for it and thrown away.
function(authenticode_digest file var)
  find_program(TESSERA_OPENSSL openssl)
  if(NOT TESSERA_OPENSSL)
    message(FATAL_ERROR "openssl not found; checking an Authenticode signature needs it (apt-get install openssl)")
  endif()
  set(probe ${file}.probe)
  file(REMOVE_RECURSE ${probe})
  file(MAKE_DIRECTORY ${probe})
  execute_process(COMMAND ${TESSERA_OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=probe
                          -keyout ${probe}/key.pem -out ${probe}/cert.pem
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0)
    execute_process(COMMAND ${TESSERA_OSSLSIGNCODE} sign -certs ${probe}/cert.pem -key ${probe}/key.pem -h sha256
                            -in ${file} -out ${probe}/signed
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  endif()
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE ${probe})
    string(STRIP "${output}" output)
    message(FATAL_ERROR "cannot find the digest of ${file}: ${output}")
  endif()
  authenticode_extract(${probe}/signed ${probe}/signature)
  authenticode_python("the digest of ${file}" digest ${probe}/signature)
  file(REMOVE_RECURSE ${probe})
  set(${var} "${authenticode_output}" PARENT_SCOPE)
endfunction()

function(authenticode file signature)
  set(published "$ENV{TESSERA_AUTHENTICODE_SIGNATURES}")
  if("$ENV{TESSERA_AUTHENTICODE_CERT}" STREQUAL "" AND published STREQUAL "")
    return()
  endif()
  find_program(TESSERA_OSSLSIGNCODE osslsigncode)
  if(NOT TESSERA_OSSLSIGNCODE)
    message(FATAL_ERROR "osslsigncode not found; Authenticode needs it (apt-get install osslsigncode)")
  endif()
  get_filename_component(name ${signature} NAME)
  if(NOT published STREQUAL "")
    # The digest the signature signs must be that of these bytes: another
    # file's signature would make a signed file that Windows rejects.
    authenticode_python("${published}/${name}" digest ${published}/${name})
    set(claimed "${authenticode_output}")
    authenticode_digest(${file} calculated)
    if(NOT claimed STREQUAL calculated)
      message(FATAL_ERROR "${published}/${name} is not a signature of ${file}")
    endif()
    authenticode_python("${published}/${name}" pem ${published}/${name} ${file}.pem)
    set(how attach-signature -sigin ${file}.pem)
  else()
    set(how sign -pkcs12 $ENV{TESSERA_AUTHENTICODE_CERT} -readpass $ENV{TESSERA_AUTHENTICODE_PASSWORD_FILE}
            -h sha256 -time ${TESSERA_EPOCH} -n Tessera -i ${PROJECT_HOMEPAGE_URL})
    if(NOT "$ENV{TESSERA_AUTHENTICODE_TIMESTAMP}" STREQUAL "")
      list(APPEND how -ts $ENV{TESSERA_AUTHENTICODE_TIMESTAMP})
    endif()
  endif()
  file(REMOVE ${file}.signed)
  execute_process(COMMAND ${TESSERA_OSSLSIGNCODE} ${how} -in ${file} -out ${file}.signed
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(REMOVE ${file}.pem)
  # osslsigncode checks an attached signature's certificate chain against
  # the system's authorities and answers 1 when it cannot, as for a private
  # one, though it has written the file; what proves an attached file is
  # its comparison, byte for byte, with the published signed one.
  if(NOT status EQUAL 0 AND NOT (NOT published STREQUAL "" AND EXISTS ${file}.signed))
    string(STRIP "${output}" output)
    message(FATAL_ERROR "osslsigncode ${how} failed for ${file}: ${output}")
  endif()
  file(RENAME ${file}.signed ${file})
  authenticode_extract(${file} ${signature})
endfunction()
