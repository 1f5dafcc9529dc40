"""scoop: the Scoop bucket of a release, OUT/bucket/tessera.json, the
release's own manifest, checked against its SHA256SUMS, which must be
signed by the key given with --key or by a key of KEYS. A maintainer
commits OUT as a git repository and publishes it; users then run "scoop
bucket add tessera <address>" and "scoop install tessera". Only
bucket/tessera.json is written, by a rename, so that it is whole or as it
was; OUT may be new or an existing bucket (a git repository among them)."""

import json
import os
import tempfile

from . import keys_file, processes, requirements
from .entries import NotPlain, kind_of, read_bytes, read_text, sha256_of
from .facts import Failure, Usage
from .openpgp import BadSignature, Keys
from .outdir import from_caller
from .names import quoted
from .output import say
from .sums import Sums

ME = "tessera-release"


def add_arguments(parser):
    parser.add_argument("--key", metavar="PUBLIC_KEY",
                        help="a public OpenPGP key: the release's SHA256SUMS.asc must be its good signature (without it,"
                             " one of a key in KEYS)")
    parser.add_argument("operands", metavar="OUT RELEASE_DIR", nargs="*", help="the bucket's folder, and the release")


def main(arguments):
    if arguments.key == "":
        raise Usage("--key needs a file")
    if len(arguments.operands) != 2 or "" in arguments.operands:
        raise Usage(f"an OUT and a RELEASE_DIR are needed, both not empty (given: {len(arguments.operands)})")
    out, release = (from_caller(name) for name in arguments.operands)
    for name in ("SHA256SUMS", "tessera.json"):
        if kind_of(os.path.join(release, name)) == "absent":
            raise Failure(f"{release} has no {name}" + (" (is it a release folder?)" if name == "SHA256SUMS" else ""))
    manifest_path = os.path.join(release, "tessera.json")
    try:
        sums = read_text(os.path.join(release, "SHA256SUMS"), "SHA256SUMS")
        manifest = read_text(manifest_path, "tessera.json")
    except NotPlain as error:
        raise Failure(f"{release}: {error}") from None
    try:
        version = json.loads(manifest.decode("utf-8"))["version"]
    except (ValueError, KeyError, TypeError):
        raise Failure(f"{quoted(manifest_path)} is not a Scoop manifest (JSON with a version)") from None
    listed = Sums(sums).listed.get("tessera.json")
    if not listed:
        raise Failure(f"{release}'s SHA256SUMS does not list tessera.json")
    if sha256_of(manifest_path) != listed:
        raise Failure(f"{manifest_path} is not the file SHA256SUMS lists")
    # Only a release the project's key signed is published: against the key
    # given, or else the keys of KEYS.
    missing = requirements.missing(("openpgp",))
    if missing:
        raise Failure(missing)
    if arguments.key is not None:
        try:
            key_data = read_bytes(os.path.realpath(from_caller(arguments.key)), "the key")
        except NotPlain:
            raise Failure(f"cannot read the key {from_caller(arguments.key)}") from None
    asc = os.path.join(release, "SHA256SUMS.asc")
    try:
        signature = read_text(asc, "SHA256SUMS.asc")
    except NotPlain as error:
        raise Failure(f"{release} has no SHA256SUMS.asc: only a signed release is published" if kind_of(asc) == "absent"
                      else f"{release}: {error}") from None
    with tempfile.TemporaryDirectory(dir=processes.temporary_root()) as home:
        if arguments.key is not None:
            keys, whose = Keys(key_data, os.path.join(home, "gnupg"), from_caller(arguments.key)), "the key given"
        else:
            keys, where = keys_file.at_head(os.path.join(home, "gnupg"))
            if keys is None:
                raise Failure(f"{where} holds no key to check {release}'s signature against; give --key")
            whose = f"a key in {where}"
        try:
            origin = f"SHA256SUMS {keys.check(signature, sums, 'SHA256SUMS')}, {whose}"
        except BadSignature as error:
            raise Failure(f"{release}: SHA256SUMS.asc: {error}") from None

    real_out, real_release = os.path.realpath(out), os.path.realpath(release)
    if real_out == real_release or real_out.startswith(real_release.rstrip("/") + "/"):
        raise Failure(f"{quoted(out)} is the release folder, or inside it; name a folder outside the release")
    if os.path.lexists(out) and not os.path.isdir(out):
        raise Failure(f"{out} exists and is not a folder")
    target = os.path.join(out, "bucket", "tessera.json")
    # Never written through a link: the bucket is OUT's own folder.
    if kind_of(os.path.join(out, "bucket")) not in ("absent", "a folder"):
        raise Failure(f"{os.path.join(out, 'bucket')} is {kind_of(os.path.join(out, 'bucket'))}, not a folder of OUT")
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
