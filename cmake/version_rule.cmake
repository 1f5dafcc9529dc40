# The version every package carries, as Windows Installer reads it: four
# fields, of which it orders by the first three only, so a release that
# changed only the fourth would install beside the one before it, or over
# a newer one; the fourth is therefore 0. Its ProductVersion takes at most
# 255 in the first two fields and 65535 in the third.
# include()d with VERSION set, or run as "cmake -DVERSION=... -P".
set(why)
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  set(why "it must have four fields of digits, <major>.<minor>.<patch>.0")
elseif(NOT CMAKE_MATCH_4 EQUAL 0)
  set(why "the fourth field must be 0, since Windows Installer compares only the first three; "
          "raise the third instead")
elseif(CMAKE_MATCH_1 GREATER 255 OR CMAKE_MATCH_2 GREATER 255)
  set(why "the first two fields must be at most 255, as Windows Installer takes them")
elseif(CMAKE_MATCH_3 GREATER 65535)
  set(why "the third field must be at most 65535, as Windows Installer takes it")
endif()
if(why)
  string(JOIN "" why ${why})
  message(FATAL_ERROR "version ${VERSION}: ${why}")
endif()
