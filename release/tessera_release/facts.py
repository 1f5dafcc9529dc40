"""Where the project's tables are, the program's name, the signals that
interrupt it, and the failures it reports. The entry reads it before
anything else, to take the signals: it imports only os and _signal."""

import os
from _signal import SIGHUP, SIGINT, SIGTERM  # signal's own part, without signal.py and enum

PROGRAM = "tessera-release"
SIGNALS = (SIGINT, SIGTERM, SIGHUP)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PACKAGING = os.path.join(ROOT, "packaging")
TOOLS = os.path.join(PACKAGING, "tools.txt")
ARTIFACTS = os.path.join(PACKAGING, "artifacts.txt")
KEYRING_PACKAGES = os.path.join(PACKAGING, "keyrings.txt")


class Failure(Exception):
    """A refusal or failure, said in one line; STATUS is the exit status.
    DETAIL, lines a tool or a file gave (a compiler's errors, the lines to
    add to a file), is shown before it, each line as it is."""

    def __init__(self, message, status=1, detail=()):
        super().__init__(message)
        self.status = status
        self.detail = list(detail)


class Usage(Exception):
    """A usage error: said with the command's usage line, status 2."""
