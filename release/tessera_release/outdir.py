"""The one rule for a folder the tools write: OUT is new, empty, or holds
nothing but what the same tool made (which is then replaced). The new
content is written into a folder beside OUT, on the same file system, and
renamed into its place in two steps that no signal cuts in half; after
any failure OUT holds exactly what it held before, and nothing the tool
did not make is ever removed."""

import os
import shutil
import signal
import stat
import tempfile

from .facts import Failure
from .names import quoted
from .output import note
from .processes import SIGNALS, uninterrupted


def from_caller(name):
    """NAME taken from the caller's folder, never split or cut."""
    if name == "":
        raise Failure("an empty name", 2)
    if os.path.isabs(name):
        return name
    try:
        return os.path.join(os.getcwd(), name)
    except OSError:
        raise Failure(f"the folder you are in is gone, so {quoted(name)} names nothing; give an absolute path") from None


class Out:
    """OUT for a tool (its TAG names the folders it makes beside OUT).
    OURS(path) gives every entry of a folder the tool made, as paths
    relative to it, or None where the folder holds anything else."""

    def __init__(self, given, tag, ours, not_ours):
        path = from_caller(given)
        if os.path.islink(path) and not os.path.exists(path):
            raise Failure(f"{quoted(path)} is a link to nothing")
        # A link to a folder stands for the folder, which is what is replaced.
        self.path = os.path.realpath(path)
        if self.path == "/":
            raise Failure("OUT cannot be /")
        self.parent = os.path.dirname(self.path)
        self.tag, self.ours, self.not_ours = tag, ours, not_ours
        self.previous = []
        self.made = []
        self.staging = self.old = None
        self.found = False  # what OUT was at the first check: its identity, or None

    def check(self):
        """What OUT holds, refused unless the tool made it; checked before the
        work and again just before the swap, when OUT must still be the
        folder (or the absence) the first check found: one that another
        run made or put there meanwhile is its work, never this one's to
        replace."""
        self.previous = []
        try:
            info = os.lstat(self.path)
        except FileNotFoundError:
            info = None
        except OSError as error:
            raise Failure(f"cannot reach {quoted(self.path)}: {error.strerror}") from None
        identity = info and (info.st_dev, info.st_ino)
        if self.found is False:
            self.found = identity
        elif identity != self.found:
            what = "made" if self.found is None else "removed" if identity is None else "replaced"
            raise Failure(f"{quoted(self.path)} was {what} while this run made its content (by another run?), and is left as"
                          " it is; run again to write it")
        if info is None:
            return
        mode = info.st_mode
        if not stat.S_ISDIR(mode):
            raise Failure(f"{quoted(self.path)} exists and is not a folder")
        if not os.access(self.path, os.R_OK | os.X_OK):
            raise Failure(f"cannot read the folder {quoted(self.path)}")
        here = os.getcwd()
        if here == self.path or here.startswith(self.path.rstrip("/") + "/"):
            raise Failure(f"{quoted(self.path)} is the folder you are in, or holds it; name another")
        if os.listdir(self.path):
            previous = self.ours(self.path)
            if previous is None:
                raise Failure(self.not_ours)
            self.previous = previous
        # It is replaced by a rename in its own folder, which a mount point
        # cannot take, nor a sticky folder another user's entry.
        if os.stat(self.path).st_dev != os.stat(self.parent).st_dev or _is_mount_point(self.path):
            raise Failure(f"{quoted(self.path)} is a mount point; name a folder inside it")
        parent_mode = os.stat(self.parent).st_mode
        if parent_mode & stat.S_ISVTX and os.stat(self.path).st_uid != os.geteuid() and os.geteuid() != 0:
            raise Failure(f"{quoted(self.path)} belongs to another user in a folder only its owner may rename in")
        if not os.access(self.path, os.W_OK):
            if self.previous:
                raise Failure(f"cannot remove the previous content of {quoted(self.path)}: the folder is read-only")
            # Empty, it could be replaced, but its owner has said no writing.
            raise Failure(f"cannot write in {quoted(self.path)}: the folder is read-only")

    def stage(self):
        """A new folder beside OUT, its missing parents made (and removed
        again on failure)."""
        ancestor = self.parent
        missing = []
        while not os.path.lexists(ancestor):
            missing.insert(0, ancestor)
            ancestor = os.path.dirname(ancestor)
        if not os.path.isdir(ancestor):
            raise Failure(f"{quoted(ancestor)} is not a folder, so {quoted(self.path)} cannot be made")
        for folder in missing:
            try:
                os.mkdir(folder)
            except OSError as error:
                raise Failure(f"cannot make {quoted(self.parent)}: {error.strerror}") from None
            self.made.append(folder)
        try:
            with uninterrupted():
                self.staging = tempfile.mkdtemp(prefix=f".tessera-{self.tag}.", dir=self.parent)
        except OSError as error:
            raise Failure(f"cannot write in {quoted(self.parent)}: {error.strerror}") from None
        return self.staging

    def publish(self):
        """The staged folder in OUT's place, whole; the previous content,
        once set aside, removed entry by entry, and anything else that
        appeared in it meanwhile left where it is, said."""
        self.check()
        if os.path.isdir(self.path):
            info = os.stat(self.path)
            os.chmod(self.staging, stat.S_IMODE(info.st_mode))
            try:
                os.chown(self.staging, info.st_uid, info.st_gid)
            except OSError:
                pass
        else:
            os.chmod(self.staging, 0o755)
        # From the swap on, the work is done and whole: a signal is held for
        # good, so that it can neither leave the previous content behind
        # nor turn a published OUT into a failure.
        signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
        try:
            if os.path.lexists(self.path):
                self.old = tempfile.mkdtemp(prefix=f".tessera-{self.tag}-previous.", dir=self.parent)
                os.rename(self.path, self.old)
            os.rename(self.staging, self.path)
        except OSError as error:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)
            raise Failure(f"cannot replace {quoted(self.path)}: {error.strerror}") from None
        self.staging = None
        if self.old:
            self._remove_previous()
        self.made = []

    def _remove_previous(self):
        for entry in sorted(self.previous, key=lambda p: (-p.count("/"), p), reverse=False):
            path = os.path.join(self.old, entry)
            try:
                if os.path.isdir(path) and not os.path.islink(path):
                    os.rmdir(path)
                else:
                    os.remove(path)
            except OSError:
                pass
        try:
            os.rmdir(self.old)
        except OSError:
            note(f"{quoted(self.old)} holds what was added to {quoted(self.path)} meanwhile; it is left there")
        self.old = None

    def abandon(self):
        """After a failure or an interrupt: OUT put back if it was set aside,
        and everything made beside it removed."""
        with uninterrupted():
            if self.old and os.path.lexists(self.old):
                if not os.path.lexists(self.path):
                    try:
                        os.rename(self.old, self.path)
                    except OSError:
                        note(f"the previous content of {quoted(self.path)} is in {quoted(self.old)}")
                else:
                    self._remove_previous()
            if self.staging:
                shutil.rmtree(self.staging, ignore_errors=True)
                self.staging = None
            for folder in reversed(self.made):
                try:
                    os.rmdir(folder)
                except OSError:
                    pass
            self.made = []


def _is_mount_point(path):
    """Whether PATH is a mount point: os.path.ismount misses a folder bound
    onto another of the same file system, which /proc/self/mountinfo
    lists, its octal escapes (\\040 for a space) undone."""
    if os.path.ismount(path):
        return True
    try:
        with open("/proc/self/mountinfo", "rb") as file:
            rows = file.read().splitlines()
    except OSError:
        return False
    named = os.fsencode(path)
    return any(len(row.split()) > 4 and row.split()[4].decode("unicode_escape").encode("latin-1") == named
               for row in rows)
