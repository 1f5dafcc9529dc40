"""Where the project's tables are, and the failures the program reports."""

import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PACKAGING = os.path.join(ROOT, "packaging")
TOOLS = os.path.join(PACKAGING, "tools.txt")
ARTIFACTS = os.path.join(PACKAGING, "artifacts.txt")


class Failure(Exception):
    """A refusal or failure, said in one line; STATUS is the exit status."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


class Usage(Exception):
    """A usage error: said with the command's usage line, status 2."""
