# Makes the pacman package of Arch Linux and its family, as makepkg lays
# one out: the plain install of the build (cmake --install, as the
# PKGBUILD's package() does it), its executable the static one, which
# needs no library, so that the package depends on nothing; the licence
# under /usr/share/licenses/tessera/; .PKGINFO and .MTREE first. Every
# member has the release time, root's ids and fixed modes, in name order,
# and zstd runs on one thread, so that the same tree gives the same bytes.
#   cmake -DBUILD=... -DPROGRAM=... -DSTRIP=... -DLICENSE=... -DNAME=...
#         -DARCH=... -DVERSION=... -DDESCRIPTION=... -DURL=...
#         -DLICENCE_NAME=... -DPACKAGER=... -DKEYRING=... -DOUT=... -DRELEASE_EPOCH=...
#         -P make_pacman.cmake

include(${CMAKE_CURRENT_LIST_DIR}/release_epoch.cmake)
foreach(tool bsdtar zstd gzip)
  find_program(${tool}_program ${tool})
  if(NOT ${tool}_program)
    message(FATAL_ERROR "${tool} not found; the pacman package needs it (apt-get install libarchive-tools zstd)")
  endif()
endforeach()

set(stage ${OUT}/pacman)
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(COPY_FILE ${PROGRAM} ${stage}/usr/bin/tessera)
execute_process(COMMAND ${STRIP} ${stage}/usr/bin/tessera COMMAND_ERROR_IS_FATAL ANY)
file(MAKE_DIRECTORY ${stage}/usr/share/licenses/tessera)
file(COPY_FILE ${LICENSE} ${stage}/usr/share/licenses/tessera/LICENSE)

# The installed size, as makepkg counts it: the bytes of the files.
file(GLOB_RECURSE installed LIST_DIRECTORIES false ${stage}/usr/*)
set(size 0)
foreach(file IN LISTS installed)
  file(SIZE ${file} bytes)
  math(EXPR size "${size} + ${bytes}")
endforeach()
file(WRITE ${stage}/.PKGINFO
     "pkgname = tessera\npkgbase = tessera\npkgver = ${VERSION}-1\npkgdesc = ${DESCRIPTION}\nurl = ${URL}\n"
     "builddate = ${TESSERA_EPOCH}\npackager = ${PACKAGER}\nsize = ${size}\narch = ${ARCH}\n"
     "license = ${LICENCE_NAME}\n"
     "optdepend = ${KEYRING}: the key of the pacman repository, kept up to date\n")

execute_process(COMMAND chmod -R u=rwX,go=rX ${stage} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND chmod 755 ${stage}/usr/bin/tessera COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find ${stage} -exec touch -h -d @${TESSERA_EPOCH} {} + COMMAND_ERROR_IS_FATAL ANY)
# The members in C order, the package's own files first.
file(GLOB_RECURSE members LIST_DIRECTORIES true RELATIVE ${stage} ${stage}/usr ${stage}/usr/*)
list(SORT members)
list(PREPEND members .PKGINFO)
list(JOIN members "\n" listing)
file(WRITE ${OUT}/pacman-members "${listing}\n")
set(owner --uid 0 --gid 0 --uname root --gname root)
execute_process(
  COMMAND ${bsdtar_program} ${owner} -cnf - --format=mtree
          --options=!all,use-set,type,uid,gid,mode,time,size,md5,sha256,link --files-from ${OUT}/pacman-members
  COMMAND ${gzip_program} -9n
  WORKING_DIRECTORY ${stage}
  OUTPUT_FILE ${stage}/.MTREE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND touch -d @${TESSERA_EPOCH} ${stage}/.MTREE COMMAND_ERROR_IS_FATAL ANY)
list(INSERT members 1 .MTREE)
list(JOIN members "\n" listing)
file(WRITE ${OUT}/pacman-members "${listing}\n")
execute_process(
  COMMAND ${bsdtar_program} ${owner} --no-fflags --no-read-sparse -cnf - --files-from ${OUT}/pacman-members
  COMMAND ${zstd_program} -q -c -T1 -19
  WORKING_DIRECTORY ${stage}
  OUTPUT_FILE ${OUT}/${NAME} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${stage} ${OUT}/pacman-members)
