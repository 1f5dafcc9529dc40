# Windows Installer orders versions by their first three fields only: a
# release that changed only the fourth would install beside the one
# before it, or over a newer one. So the fourth field must be 0.
# include()d with VERSION set, or run as "cmake -DVERSION=... -P".
if(NOT VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.0$")
  message(FATAL_ERROR "version ${VERSION}: the fourth field must be 0, since Windows Installer "
                      "compares only the first three; raise the third instead")
endif()
