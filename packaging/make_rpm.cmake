# Builds the RPMs of a release from tessera.spec and the source archive,
# as a distribution would, in an rpmbuild tree of its own: the source RPM
# and the binary one in two runs (one run makes the binary RPM name the
# build folder, through the source RPM's id), each with the release time
# as every time inside and as the build time, a fixed build host, gzip
# payloads that every supported rpm reads, paths relative to that tree
# in the source RPM's spec, and no macros of the user's
# (~/.rpmmacros) nor their umask. BuildRequires are not checked: this
# machine's rpm database is empty.
#   cmake -DRPMBUILD=... -DFAKEROOT=... -DSPEC=... -DSOURCE=... -DWORK=... -DOUT=... -DRPM=...
#         [-DSRPM=...] -DRELEASE_EPOCH=... [-DTARGET=<cpu> -DCROSS_OPTIONS=... -DSTRIP=...]
#         -P make_rpm.cmake
# A cross build's RPM skips %check, whose program this machine may not run.

include(${CMAKE_CURRENT_LIST_DIR}/release_epoch.cmake)
# rpmbuild's %prep cannot take a tree whose path has a space in it: one
# is made in the temporary folder then, or in /tmp where that has one too.
if(WORK MATCHES " ")
  set(temporary "$ENV{TMPDIR}")
  if(temporary STREQUAL "" OR temporary MATCHES " ")
    set(temporary /tmp)
  endif()
  execute_process(COMMAND mktemp -d -p ${temporary} tessera-rpm.XXXXXX OUTPUT_VARIABLE WORK
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
# The tree goes on any failure too, where it may be a folder of its own.
function(rpm_failed message)
  file(REMOVE_RECURSE ${WORK})
  message(FATAL_ERROR "${message}")
endfunction()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/SOURCES ${WORK}/SPECS ${WORK}/home ${WORK}/tmp)
get_filename_component(source_name ${SOURCE} NAME)
file(COPY_FILE ${SOURCE} ${WORK}/SOURCES/${source_name})
file(COPY_FILE ${SPEC} ${WORK}/SPECS/tessera.spec)
foreach(file SOURCES/${source_name} SPECS/tessera.spec)
  file(CHMOD ${WORK}/${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
set(ENV{HOME} ${WORK}/home)

set(defines
    --define "_buildhost reproducible"
    --define "use_source_date_epoch_as_buildtime 1"
    --define "clamp_mtime_to_source_date_epoch 1"
    --define "_binary_payload w9.gzdio"
    --define "_source_payload w9.gzdio"
    --define "_docdir_fmt %%{NAME}"
    --define "debug_package %{nil}"
    --define "_build_id_links none"
    --define "_smp_mflags -j1"
    # rpmbuild's own scripts go in the tree too, and with it on any failure
    # or interrupt, not in /var/tmp.
    --define "_tmppath ${WORK}/tmp")
if(TARGET)
  list(APPEND defines --target ${TARGET} --nocheck --define "tessera_cmake_options ${CROSS_OPTIONS}"
       --define "__strip ${STRIP}")
endif()

# The source RPM keeps its spec as expanded, with the tree's paths in it;
# they are relative, and so the same from any folder. rpm 4.18 also keeps
# the builder's user and group as its files' owners, so it is built under
# fakeroot, where they are root's.
foreach(kind s b)
  if(kind STREQUAL s)
    set(topdir .)
    set(as_root ${FAKEROOT})
  else()
    set(topdir ${WORK})
    set(as_root)
  endif()
  execute_process(COMMAND ${as_root} ${RPMBUILD} -b${kind} --nodeps --define "_topdir ${topdir}" ${defines} SPECS/tessera.spec
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    rpm_failed("rpmbuild -b${kind} failed:\n${output}")
  endif()
endforeach()
file(GLOB built ${WORK}/RPMS/*/${RPM})
if(NOT built)
  rpm_failed("rpmbuild made no ${RPM}")
endif()
file(COPY_FILE ${built} ${OUT}/${RPM} RESULT copied)
if(SRPM AND copied EQUAL 0)
  file(COPY_FILE ${WORK}/SRPMS/${SRPM} ${OUT}/${SRPM} RESULT copied)
endif()
if(NOT copied EQUAL 0)
  rpm_failed("the RPMs cannot be copied into ${OUT}: ${copied}")
endif()
file(REMOVE_RECURSE ${WORK})
