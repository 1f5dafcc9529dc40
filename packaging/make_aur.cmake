# Makes the AUR's files of the release, tessera/PKGBUILD and its
# .SRCINFO, configured with the release's facts and the source archive's
# hash, in a tar.gz made as the portable archive is (the release time,
# root's ids, name order, gzip without name or time).
#   cmake -DSOURCE=... -DFACTS=... -DNAME=... -DOUT=... -DRELEASE_EPOCH=... -P make_aur.cmake
# FACTS is a file of set() lines with the facts the templates name.

include(${CMAKE_CURRENT_LIST_DIR}/release_epoch.cmake)
include(${FACTS})
file(SHA256 ${SOURCE} SOURCE_SHA256)
# The architectures, as each file lists them.
list(JOIN TESSERA_PACMAN_ARCHES "' '" PKGBUILD_ARCHES)
list(JOIN TESSERA_PACMAN_ARCHES "\n\tarch = " SRCINFO_ARCHES)
set(stage ${OUT}/aur)
file(REMOVE_RECURSE ${stage})
configure_file(${CMAKE_CURRENT_LIST_DIR}/PKGBUILD.in ${stage}/tessera/PKGBUILD @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/SRCINFO.in ${stage}/tessera/.SRCINFO @ONLY)
execute_process(
  COMMAND tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mtime=@${TESSERA_EPOCH}
          --mode=u=rwX,go=rX -C ${stage} tessera
  COMMAND gzip -9n
  OUTPUT_FILE ${OUT}/${NAME} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${stage})
