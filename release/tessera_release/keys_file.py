"""KEYS, the project's public keys, each armoured after a line with its
fingerprint, as the common KEYS-file convention has it: read from the
commit the program runs from (HEAD, never the work tree), since that is
what a user checked out and can compare with the project's."""

import re

from . import processes
from .facts import ROOT, Failure
from .names import quoted
from .openpgp import Keys
from .processes import git_refusal, output_of


def head():
    """HEAD of the repository the program runs from, or None where it is no
    git checkout; git's refusal of another user's checkout is said, with
    its remedy."""
    try:
        status, out, errors = output_of("git", "-C", ROOT, "rev-parse", "--verify", "-q", "HEAD")
    except OSError:
        return None
    refusal = git_refusal(errors, ROOT, ", so its KEYS cannot be read")
    if refusal:
        raise Failure(refusal)
    return out.strip() if status == 0 and re.fullmatch(r"[0-9a-f]{40,64}\s*", out) else None


def at_head(home):
    """(Keys of KEYS at HEAD, or None where it holds no key, and where: "KEYS
    at <commit>")."""
    commit = head()
    if commit is None:
        raise Failure(f"{quoted(ROOT)} is not a git checkout, so it has no KEYS to check against; give --key")
    where = f"KEYS at {commit[:12]}"
    done = processes.run(["git", "-C", ROOT, "show", f"{commit}:KEYS"], capture_output=True)
    if done.returncode != 0 or not re.search(rb"-----BEGIN PGP PUBLIC KEY BLOCK-----", done.stdout):
        return None, where
    return Keys(done.stdout, home, f"the keys in {where}", one=False), where


def lines_for(key):
    """What KEYS gets for KEY, a SigningKey: its fingerprint, each signing
    subkey's beside it (dnf and gpg show the subkey that signed), and its
    public key, armoured."""
    armoured = key.export("--armor", "--export-options", "export-minimal").decode("ascii", "replace")
    subkeys = "".join(f"    signing subkey {fingerprint}\n" for fingerprint in key.signing_subkeys)
    return f"  {key.fingerprint}\n{subkeys}\n{armoured}"


def check_holds(key, home):
    """Refused unless KEYS at HEAD holds KEY, a SigningKey, with the part
    it signs with."""
    keys, where = at_head(home)
    if keys is None or key.fingerprint not in keys.fingerprints or key.part not in keys.parts:
        lines = lines_for(key)
        what = "holds no key yet" if keys is None else f"does not hold {key.fingerprint} with its signing part {key.part}"
        # The lines to add, as they are, before the one line of refusal.
        raise Failure(f"{where} {what}: users check a release's key against it; add the lines above to KEYS, commit"
                      " them, tag that commit (git tag -f -a v<version> where the tag is on an older one), and build"
                      " again", detail=lines.rstrip("\n").split("\n"))
    return where
