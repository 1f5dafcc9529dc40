# Makes the source archive that distributions build from: the committed
# tree of HEAD under one top folder, with the release notes added. git
# gives every member the commit's time and fixed modes; its line-end and
# umask settings are pinned, so that no user's configuration shows in
# the bytes, and gzip stores no name or time stamp.
#   cmake -DGIT=... -DGZIP=... -DSOURCE=... -DNEWS=... -DNAME=... -DOUT=... -P make_source.cmake

file(MAKE_DIRECTORY ${OUT})
execute_process(
  COMMAND ${GIT} -C ${SOURCE} -c core.autocrlf=false -c core.eol=lf -c tar.umask=0022 archive
          --format=tar --prefix=${NAME}/ --add-file=${NEWS} HEAD
  COMMAND ${GZIP} -9n
  OUTPUT_FILE ${OUT}/${NAME}.tar.gz COMMAND_ERROR_IS_FATAL ANY)
