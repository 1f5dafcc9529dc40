# Sourced by the shipped scripts that sign with OpenPGP or check its
# signatures, after they set me (and, to sign, key and fail).

# secret_key KEYID: the one secret key KEYID names in the caller's GnuPG
# home (GNUPGHOME honoured): its fingerprint, and key_created, the time
# of the newest of its parts that can sign (neither expired nor revoked,
# and with their secret here), which is the one gpg signs with.
secret_key() {
  local listing
  listing=$(gpg --batch --with-colons --list-secret-keys -- "$1" 2>/dev/null) ||
    fail "no secret key $1 in ${GNUPGHOME:-$HOME/.gnupg} to sign with (gpg --list-secret-keys)"
  [ "$(grep -c '^sec:' <<<"$listing")" = 1 ] || fail "$1 names more than one secret key; give its fingerprint"
  fingerprint=$(awk -F: '$1 == "fpr" { print $10; exit }' <<<"$listing")
  key_created=$(awk -F: '($1 == "sec" || $1 == "ssb") && $12 ~ /s/ && $2 !~ /[er]/ && $15 != "#" { if ($6 > newest) newest = $6 }
    END { print newest + 0 }' <<<"$listing")
  [ "$key_created" != 0 ] || fail "$1 has no part that can sign here: it certifies or encrypts only, is expired or revoked, or its secret is elsewhere"
}

# signing_time EPOCH WHAT: gpg's --faked-system-time for signing WHAT at
# EPOCH, so that the same releases sign alike; the current time where the
# key is newer than EPOCH, since gpg refuses to sign before a key existed.
signing_time() {
  if [ "$key_created" -le "$1" ]; then
    echo "$1!"
  else
    echo "$me: the key $fingerprint is newer than the release's time, so $2 is signed at the current time" >&2
    date +%s
  fi
}

# sign EPOCH FILE OUTPUT GPG-OPTION...: FILE signed by the key into
# OUTPUT, at EPOCH where signing_time allows.
sign() {
  local at reason
  at=$(signing_time "$1" "${3##*/}")
  reason=$(gpg --batch --yes --faked-system-time "$at" --local-user "$fingerprint" "${@:4}" --output "$3" -- "$2" 2>&1) ||
    fail "gpg could not sign ${2##*/} with $key: $(grep -v 'faked system time' <<<"$reason" | tail -1)"
}

# by_the_key SIGNATURE [DATA]: whether SIGNATURE, of DATA or clear-signed,
# is a good signature by the key secret_key found.
by_the_key() {
  gpg --batch --status-fd 1 --verify -- "$@" 2>/dev/null | grep -q "^\[GNUPG:\] VALIDSIG .* $fingerprint\$"
}

# public_key FILE HOME LABEL: FILE, one public key, binary or armoured, as
# HOME/key.gpg in HOME, a new GnuPG home, so that no keyring of the
# user's counts; otherwise status 1 and, in refusal, why, naming FILE as
# LABEL: not one public key, or HOME not writable.
public_key() {
  local full="the key cannot be copied into $2: is ${TMPDIR:-/tmp} full?" listing
  refusal="$3 is not one OpenPGP public key"
  mkdir -m 700 -- "$2" 2>/dev/null || { refusal=$full && return 1; }
  if grep -q -m1 -- '-----BEGIN PGP PUBLIC KEY BLOCK-----' "$1"; then
    gpg --homedir "$2" --batch --dearmor <"$1" >"$2/key.gpg" 2>/dev/null
  else
    cp -- "$1" "$2/key.gpg" 2>/dev/null
  fi || { echo >"$2/written" 2>/dev/null || refusal=$full; return 1; }
  listing=$(gpg --homedir "$2" --batch --with-colons --show-keys "$2/key.gpg" 2>&1)
  ! grep -q 'No space left on device' <<<"$listing" || { refusal=$full && return 1; }
  [ "$(grep -c '^pub:' <<<"$listing")" = 1 ] && ! grep -q '^sec:' <<<"$listing"
}

# signed_by HOME SIGNATURE DATA: the fingerprint of HOME's key (its
# primary key's, whichever part signed) when SIGNATURE is its good
# signature of DATA; nothing, and status 1, otherwise.
signed_by() {
  gpgv --homedir "$1" --status-fd 1 --keyring "$1/key.gpg" -- "$2" "$3" 2>/dev/null |
    awk '$1 == "[GNUPG:]" && $2 == "GOODSIG" { good = 1 }
      $1 == "[GNUPG:]" && $2 == "VALIDSIG" { fpr = NF >= 12 ? $12 : $3 }
      END { if (good && fpr != "") print fpr; else exit 1 }'
}
