"""scoop: the Scoop bucket of a release, OUT/bucket/tessera.json, the
release's own manifest, checked against its SHA256SUMS, which must be
signed by the key given with --key or by a key of KEYS, and never older
than the manifest the bucket holds (the rule of publishing.py). A maintainer
commits OUT as a git repository and publishes it; users then run "scoop
bucket add tessera <address>" and "scoop install tessera". Only
bucket/tessera.json is written, by a rename, so that it is whole or as it
was; OUT may be new or an existing bucket (a git repository among them)."""

import contextlib
import json
import os
import tempfile

from . import processes, requirements
from .entries import NotPlain, kind_of, read_text, sha256_of
from .facts import PROGRAM, Failure, Usage
from .outdir import from_caller
from .names import quoted
from .output import say
from .publishing import Release, add_key_argument, check_out, check_owner, not_older, trusted
from .sums import Sums


def add_arguments(parser):
    add_key_argument(parser)
    parser.add_argument("operands", metavar="OUT RELEASE_DIR", nargs="*", help="the bucket's folder, and the release")


def _version(data, label):
    try:
        version = json.loads(data.decode("utf-8"))["version"]
    except (ValueError, KeyError, TypeError):
        version = None
    if not isinstance(version, str):
        raise Failure(f"{quoted(label)} is not a Scoop manifest (JSON with a version)")
    return version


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
        manifest = read_text(manifest_path, "tessera.json")
    except NotPlain as error:
        raise Failure(f"{release}: {error}") from None
    version = _version(manifest, manifest_path)
    missing = requirements.missing(("openpgp",))
    if missing:
        raise Failure(missing)
    with tempfile.TemporaryDirectory(dir=processes.temporary_root()) as home:
        keys, whose = trusted(arguments.key, os.path.join(home, "gnupg"))
        signed = Release(release, keys, whose)
    listed = Sums(signed.sums).listed.get("tessera.json")
    if not listed:
        raise Failure(f"{release}'s SHA256SUMS does not list tessera.json")
    if sha256_of(manifest_path) != listed:
        raise Failure(f"{manifest_path} is not the file SHA256SUMS lists")
    if version != signed.version:
        raise Failure(f"{manifest_path} is the manifest of {quoted(version)}, not of the release's {signed.version}")

    check_out(os.path.realpath(out), [os.path.realpath(release)])
    if os.path.lexists(out) and not os.path.isdir(out):
        raise Failure(f"{out} exists and is not a folder")
    target = os.path.join(out, "bucket", "tessera.json")
    # Never written through a link: the bucket is OUT's own folder.
    if kind_of(os.path.join(out, "bucket")) not in ("absent", "a folder"):
        raise Failure(f"{os.path.join(out, 'bucket')} is {kind_of(os.path.join(out, 'bucket'))}, not a folder of OUT")
    if kind_of(target) not in ("absent", "file"):
        raise Failure(f"{target} exists and is not a plain file")
    check_owner([out, os.path.join(out, "bucket"), target], "scoop")
    if kind_of(target) == "file":
        try:
            published = read_text(target, "tessera.json")
        except NotPlain as error:
            raise Failure(f"{os.path.join(out, 'bucket')}: {error}") from None
        not_older(_version(published, target), version, quoted(target))
        if _version(published, target) == version and published != manifest:
            raise Failure(f"{quoted(target)} is another manifest of {version} than the release's: a published version"
                          " keeps its bytes")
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
    except BaseException as error:
        # Whatever ends it, an interrupt included, what was made for it goes,
        # and no second interrupt cuts that short.
        processes.hold_signals()
        if temporary:
            with contextlib.suppress(OSError):
                os.remove(temporary)
        for folder in reversed(made):
            with contextlib.suppress(OSError):
                os.rmdir(folder)
        if isinstance(error, OSError):
            raise Failure(f"cannot write {target}: {error.strerror}") from None
        raise
    say(f"{PROGRAM} scoop: {quoted(target)}, the manifest of {version}, SHA256SUMS {signed.verdict}")
    return 0
