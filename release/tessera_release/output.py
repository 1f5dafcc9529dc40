"""Standard output as the tools write it: a line at a time, each flushed,
and a reader that went away (| head) is no error: what follows is dropped."""

import os
import sys


def say(line, stream=None):
    stream = stream or sys.stdout
    try:
        stream.write(line + "\n")
        stream.flush()
    except BrokenPipeError:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, stream.fileno())
        os.close(devnull)


def warn(line):
    say(line, sys.stderr)
