#!/usr/bin/env bash
# Prints " <package>[:<arch>] (= <version>)" for Debian packages, one line
# each, in name order:
#   toolchain.sh             every installed package a release build runs
#                            (its compilers in TESSERA_COMPILERS, a line each,
#                            and its uses of packaging/tools.txt in
#                            TESSERA_USES, release unless set):
#                            those owning the programs it runs and the
#                            libraries and start files they load or link,
#                            with the closure of their dependencies, in the
#                            spirit of Debian's Installed-Build-Depends
#   toolchain.sh PACKAGE...  the packages named, as installed here
#                            ("none" when one is not)
# Packages are found from the files, so that no version-suffixed name is
# written here and another Debian release names its own.
set -euo pipefail
export LC_ALL=C
arch=$(dpkg --print-architecture)

# name \t arch \t version for every installed package, the builder's own
# architecture and "all" only: a foreign copy of a library (libc6:i386
# beside libc6:amd64, for Wine) builds nothing here.
installed() {
  dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Architecture}\t${Version}\t${binary:Package}\t${Provides}\t${Pre-Depends}, ${Depends}\n' |
    awk -F'\t' -v arch="$arch" '$1 ~ /^ii/ && ($3 == arch || $3 == "all")'
}

if [ $# -gt 0 ]; then
  installed | awk -F'\t' -v wanted="$*" '
    { line[$2] = " " $5 " (= " $4 ")" }
    END {
      n = split(wanted, names, " ")
      for (i = 1; i <= n; i++) {
        sub(/:.*/, "", names[i])
        print (names[i] in line) ? line[names[i]] : " " names[i] " (= none)"
      }
    }'
  exit 0
fi

# The programs the build runs (packaging/tools.txt), the signing tools
# among them when it signs, and the compilers' own parts.
# shellcheck source=packaging/requirements.sh
. "$(dirname "$(readlink -f "$0")")/requirements.sh"
mapfile -t programs < <(for use in ${TESSERA_USES:-release}; do tools_for "$use"; done | cut -d' ' -f1)
files=()
for program in "${programs[@]}"; do
  path=$(command -v "$program" 2>/dev/null) || continue
  files+=("$path")
done
# The compilers release.sh's builds ran (TESSERA_COMPILERS, a line each).
while IFS= read -r compiler; do
  [ -x "$compiler" ] || continue
  for part in cc1plus lto1 lto-wrapper collect2 as ld; do
    files+=("$("$compiler" -print-prog-name=$part)")
  done
  for part in libstdc++.a libgcc.a libc.a libc.so crt1.o crt2.o libkernel32.a libole32.a; do
    file=$("$compiler" -print-file-name=$part)
    [ "$file" = "$part" ] || files+=("$file")
  done
done <<<"${TESSERA_COMPILERS:-}"
# The interpreter release.sh hands to the build, and the module that
# writes the zip (zlib is built into Debian's interpreter).
if [ -x /usr/bin/python3 ]; then
  files+=(/usr/bin/python3 "$(/usr/bin/python3 -c 'import zipfile; print(zipfile.__file__)')")
fi
libfaketime=$(dpkg -L libfaketime 2>/dev/null | grep '/libfaketime.so' | head -1 || true)
[ -z "$libfaketime" ] || files+=("$libfaketime")

# The shared libraries each of them loads.
resolved=()
for file in "${files[@]}"; do
  case $file in /*) ;; *) file=$(command -v "$file" 2>/dev/null) || continue ;; esac
  resolved+=("$file" "$(readlink -f "$file")")
  while read -r library; do
    resolved+=("$library" "$(readlink -f "$library")")
  done < <(ldd "$file" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
done

# Their packages. dpkg knows a file by the path it was installed as, which
# links and merged /usr hide: the path, its target and the target outside
# /usr are asked.
seeds=$(printf '%s\n' "${resolved[@]}" | sed 'p; s,^/usr/,/,' | sort -u | xargs -d '\n' sh -c 'dpkg -S "$@" 2>/dev/null; true' sh |
  sed 's/: .*//; s/, /\n/g' | sort -u)

# The closure of their Pre-Depends and Depends, through Provides, among
# the packages installed here.
installed | awk -F'\t' -v seeds="$seeds" '
  {
    name[$2] = $5; version[$2] = $4; depends[$2] = $7
    n = split($6, provided, /, */)
    for (i = 1; i <= n; i++) { sub(/ .*/, "", provided[i]); if (provided[i] != "") provider[provided[i]] = provider[provided[i]] " " $2 }
  }
  END {
    n = split(seeds, queue, "\n"); head = 1
    for (i = 1; i <= n; i++) sub(/:.*/, "", queue[i])
    while (head <= n) {
      p = queue[head++]
      if (p == "" || seen[p] || !(p in version)) continue
      seen[p] = 1
      m = split(depends[p], alternatives, /, */)
      for (i = 1; i <= m; i++) {
        k = split(alternatives[i], choices, / *\| */)
        for (j = 1; j <= k; j++) {
          d = choices[j]; sub(/^ */, "", d); sub(/[ (:].*/, "", d)
          if (d in version) { queue[++n] = d; break }
          if (d in provider) { split(provider[d], by, " "); queue[++n] = by[1]; break }
        }
      }
    }
    for (p in seen) print " " name[p] " (= " version[p] ")"
  }' | sort
