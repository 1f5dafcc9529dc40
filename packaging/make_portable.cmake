# Makes the portable Linux archive: the static executable, stripped, with
# the manual page, the licence and the release notes, under one top folder; every member with
# the release time, root's ids and fixed modes, in name order, and gzip
# without a name or time stamp, so that the same tree gives the same bytes.
#   cmake -DPROGRAM=... -DSTRIP=... -DMAN_PAGE=... -DLICENSE=... -DNEWS=...
#         -DNAME=...
#         -DOUT=... -DRELEASE_EPOCH=... -P make_portable.cmake

include(${CMAKE_CURRENT_LIST_DIR}/release_epoch.cmake)
set(epoch ${TESSERA_EPOCH})

set(stage ${OUT}/portable)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/${NAME})
file(COPY_FILE ${PROGRAM} ${stage}/${NAME}/tessera)
execute_process(COMMAND ${STRIP} ${stage}/${NAME}/tessera COMMAND_ERROR_IS_FATAL ANY)
file(COPY_FILE ${MAN_PAGE} ${stage}/${NAME}/tessera.1)
file(COPY_FILE ${LICENSE} ${stage}/${NAME}/LICENSE)
file(COPY_FILE ${NEWS} ${stage}/${NAME}/NEWS)

execute_process(
  COMMAND tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
          --mtime=@${epoch} --mode=u=rwX,go=rX -C ${stage} ${NAME}
  COMMAND gzip -9n
  OUTPUT_FILE ${OUT}/${NAME}.tar.gz COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${stage})
