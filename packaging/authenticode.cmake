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
    set(how attach-signature -sigin ${published}/${name})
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
  # osslsigncode checks an attached signature's certificate chain against
  # the system's authorities and answers 1 when it cannot, as for a private
  # one, though it has written the file; what proves an attached file is
  # its comparison, byte for byte, with the published signed one.
  if(status EQUAL 0 OR (NOT published STREQUAL "" AND EXISTS ${file}.signed))
    # Its digest, though, must be that of these bytes: another file's
    # signature would make a signed file that Windows rejects.
    if(NOT published STREQUAL "")
      execute_process(COMMAND ${TESSERA_OSSLSIGNCODE} verify -in ${file}.signed OUTPUT_VARIABLE check
                      ERROR_VARIABLE check)
      # A PE file shows both digests, an MSI the one it calculated; a
      # signature of other bytes shows a mismatch, or no digest at all.
      set(calculated)
      if(check MATCHES "Calculated message digest *: ([0-9A-F]+)")
        set(calculated ${CMAKE_MATCH_1})
      endif()
      if(NOT calculated OR check MATCHES "MISMATCH")
        message(FATAL_ERROR "${published}/${name} is not a signature of ${file}")
      endif()
      if(check MATCHES "Current message digest *: ([0-9A-F]+)" AND NOT CMAKE_MATCH_1 STREQUAL calculated)
        message(FATAL_ERROR "${published}/${name} is a signature of other bytes than ${file}")
      endif()
    endif()
    file(RENAME ${file}.signed ${file})
    execute_process(COMMAND ${TESSERA_OSSLSIGNCODE} extract-signature -in ${file} -out ${signature}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  endif()
  if(NOT status EQUAL 0)
    string(STRIP "${output}" output)
    message(FATAL_ERROR "osslsigncode ${how} failed for ${file}: ${output}")
  endif()
endfunction()
