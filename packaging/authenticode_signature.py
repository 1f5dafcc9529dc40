#!/usr/bin/env python3
"""An Authenticode signature's bytes, the same whichever osslsigncode
version handles them: osslsigncode 2.5 extracts a PE file's signature as
the WIN_CERTIFICATE it is stored in (an 8-byte header, the DER PKCS#7,
padding), 2.9 as the DER alone; 2.5 attaches a PE file's signature only
from PEM or its own form, 2.9 from DER or PEM; and each says different
words about a digest.

    authenticode_signature.py der EXTRACTED OUT   the DER PKCS#7 alone
    authenticode_signature.py pem DER OUT         as PEM, for -sigin
    authenticode_signature.py digest DER          the file digest signed
"""

import base64
import sys

if sys.version_info < (3, 7):
    sys.exit("authenticode_signature.py: needs Python 3.7 or later, not %d.%d" % sys.version_info[:2])

# WIN_CERTIFICATE: dwLength, then wRevision 0x0200 and wCertificateType
# 0x0002 (PKCS#7 signed data), little-endian.
WIN_CERTIFICATE_PKCS7 = b"\x00\x02\x02\x00"
# The SpcIndirectDataContent's type, 1.3.6.1.4.1.311.2.1.4, which the
# file's digest follows as a SHA-256 DigestInfo.
SPC_INDIRECT_DATA = bytes.fromhex("060a2b060104018237020104")
SHA256_DIGEST_INFO = bytes.fromhex("3031300d060960864801650304020105000420")


def der_length(data, at):
    """The whole length of the DER element at AT."""
    if at + 2 > len(data):
        raise ValueError("a truncated signature")
    first = data[at + 1]
    if first < 0x80:
        return 2 + first
    count = first & 0x7F
    if count == 0 or count > 4 or at + 2 + count > len(data):
        raise ValueError("not a DER signature")
    return 2 + count + int.from_bytes(data[at + 2:at + 2 + count], "big")


def der_signature(data):
    start = 8 if data[4:8] == WIN_CERTIFICATE_PKCS7 else 0
    if data[start:start + 1] != b"\x30":
        raise ValueError("not a PKCS#7 signature")
    end = start + der_length(data, start)
    if end > len(data) or any(data[end:]):
        raise ValueError("not one PKCS#7 signature")
    return data[start:end]


def digest(der):
    at = der.find(SPC_INDIRECT_DATA)
    at = der.find(SHA256_DIGEST_INFO, at) if at >= 0 else -1
    if at < 0 or at + len(SHA256_DIGEST_INFO) + 32 > len(der):
        raise ValueError("holds no SHA-256 file digest")
    at += len(SHA256_DIGEST_INFO)
    return der[at:at + 32].hex()


def main(arguments):
    command, paths = arguments[0], arguments[1:]
    with open(paths[0], "rb") as file:
        data = file.read()
    if command == "digest":
        print(digest(der_signature(data)))
        return
    if command == "der":
        out = der_signature(data)
    else:
        text = base64.b64encode(der_signature(data)).decode("ascii")
        lines = [text[i:i + 64] for i in range(0, len(text), 64)]
        out = "\n".join(["-----BEGIN PKCS7-----", *lines, "-----END PKCS7-----", ""]).encode("ascii")
    with open(paths[1], "wb") as file:
        file.write(out)


if __name__ == "__main__":
    if not (len(sys.argv) == 3 and sys.argv[1] == "digest" or len(sys.argv) == 4 and sys.argv[1] in ("der", "pem")):
        sys.exit("usage: authenticode_signature.py der|pem IN OUT, or digest IN")
    try:
        main(sys.argv[1:])
    except (OSError, ValueError) as error:
        sys.exit(f"authenticode_signature.py: {sys.argv[2]}: {error}")
