"""scoop: the Scoop bucket of a release, OUT/bucket/tessera.json, the
release's own manifest, checked against its SHA256SUMS. A maintainer
commits OUT as a git repository and publishes it; users then run "scoop
bucket add tessera <address>" and "scoop install tessera". Only
bucket/tessera.json is written, by a rename, so that it is whole or as it
was; OUT may be new or an existing bucket (a git repository among them)."""

import json
import os
import tempfile

from . import requirements
from .entries import NotPlain, kind_of, read_bytes, read_text, sha256_of
from .facts import Failure, Usage
from .openpgp import PublicKey
from .outdir import from_caller
from .names import quoted
from .output import say
from .sums import Sums

ME = "tessera-release"


def add_arguments(parser):
    parser.add_argument("--key", metavar="PUBLIC_KEY",
                        help="a public OpenPGP key: the release's SHA256SUMS.asc must be its good signature")
    parser.add_argument("operands", metavar="OUT RELEASE_DIR", nargs="*", help="the bucket's folder, and the release")


def main(arguments):
    if arguments.key == "":
        raise Usage("--key needs a file")
    if len(arguments.operands) != 2 or "" in arguments.operands:
        raise Usage(f"an OUT and a RELEASE_DIR are needed, both not empty (given: {len(arguments.operands)})")
    out, release = (from_caller(name) for name in arguments.operands)
    try:
        sums = read_text(os.path.join(release, "SHA256SUMS"), "SHA256SUMS")
    except NotPlain:
        raise Failure(f"{release} is not a release folder (no SHA256SUMS)") from None
    manifest_path = os.path.join(release, "tessera.json")
    try:
        manifest = read_text(manifest_path, "tessera.json")
    except NotPlain:
        raise Failure(f"{release} has no tessera.json") from None
    try:
        version = json.loads(manifest.decode("utf-8"))["version"]
    except (ValueError, KeyError, TypeError):
        raise Failure(f"{quoted(manifest_path)} is not a Scoop manifest (JSON with a version)") from None
    listed = Sums(sums).listed.get("tessera.json")
    if not listed:
        raise Failure(f"{release}'s SHA256SUMS does not list tessera.json")
    if sha256_of(manifest_path) != listed:
        raise Failure(f"{manifest_path} is not the file SHA256SUMS lists")
    origin = "its origin not checked (no --key given)"
    if arguments.key is not None:
        missing = requirements.missing(("openpgp",))
        if missing:
            raise Failure(missing)
        key_path = os.path.realpath(from_caller(arguments.key))
        try:
            key_data = read_bytes(key_path, "the key")
        except NotPlain:
            raise Failure(f"cannot read the key {from_caller(arguments.key)}") from None
        try:
            signature = read_text(os.path.join(release, "SHA256SUMS.asc"), "SHA256SUMS.asc")
        except NotPlain as error:
            kind = kind_of(os.path.join(release, "SHA256SUMS.asc"))
            raise Failure(f"{release} has no SHA256SUMS.asc to check against {from_caller(arguments.key)}"
                          if kind == "absent" else f"{release}: {error}") from None
        with tempfile.TemporaryDirectory() as home:
            key = PublicKey(key_data, os.path.join(home, "gnupg"), from_caller(arguments.key))
            paths = [os.path.join(home, name) for name in ("SHA256SUMS.asc", "SHA256SUMS")]
            for path, data in zip(paths, (signature, sums)):
                with open(path, "wb") as file:
                    file.write(data)
            fingerprint = key.signed(*paths)
        if not fingerprint:
            raise Failure(f"{release}: SHA256SUMS.asc is not a good signature of SHA256SUMS by {from_caller(arguments.key)}")
        origin = f"SHA256SUMS signed by {fingerprint}"

    if os.path.lexists(out) and not os.path.isdir(out):
        raise Failure(f"{out} exists and is not a folder")
    target = os.path.join(out, "bucket", "tessera.json")
    if kind_of(target) not in ("absent", "file"):
        raise Failure(f"{target} exists and is not a plain file")
    # The folders made for it go again if it cannot be written.
    made, folder = [], os.path.join(out, "bucket")
    while not os.path.lexists(folder):
        made.insert(0, folder)
        folder = os.path.dirname(folder)
    temporary = None
    try:
        for folder in made:
            os.mkdir(folder)
        fd, temporary = tempfile.mkstemp(prefix=".tessera.json.", dir=os.path.join(out, "bucket"))
        with os.fdopen(fd, "wb") as file:
            file.write(manifest)
        os.chmod(temporary, 0o644)
        os.rename(temporary, target)
        temporary = None
    except OSError as error:
        if temporary:
            os.remove(temporary)
        for folder in reversed(made):
            try:
                os.rmdir(folder)
            except OSError:
                pass
        raise Failure(f"cannot write {target}: {error.strerror}") from None
    say(f"{ME} scoop: {quoted(target)}, the manifest of {version}, {origin}")
    return 0
