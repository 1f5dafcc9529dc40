"""The command line: one program, a subcommand a job, and the one place
that reports what fails."""

import argparse
import re
import signal
import sys
import traceback

from . import apt, build, pacman, plan, requirements, rpm, scoop, verify
from .facts import Failure, Usage
from .names import quoted
from .output import say, warn
from .processes import SIGNALS, Interrupted, catch_interrupts

PROGRAM = "tessera-release"


class _Parser(argparse.ArgumentParser):
    def __init__(self, *arguments, **options):
        options.setdefault("allow_abbrev", False)
        super().__init__(*arguments, **options)

    def error(self, message):
        match = re.fullmatch(r"argument (--[a-z-]+)(?:/-[a-z])?: expected one argument", message)
        raise Usage(f"{match.group(1)} needs a value" if match else message)


def _requirements(arguments):
    known = requirements.uses()
    for use in arguments.uses:
        if use not in known:
            warn(f"{PROGRAM}: no tool is listed for {use}; the uses: {' '.join(known)}")
            return 2
    missing = requirements.missing(tuple(arguments.uses) or ("release",))
    if missing:
        say(missing)
        return 1
    return 0


def _parser():
    parser = _Parser(prog=PROGRAM, description="Builds, checks and publishes tessera's releases.", allow_abbrev=False)
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    make = commands.add_parser("build", help="build the release of this commit's tag into OUT",
                               description=build.__doc__.split("\n\n")[0])
    build.add_arguments(make)
    make.set_defaults(run=build.main)
    check = commands.add_parser("verify", help="check a published release against a rebuild of its commit",
                                description=verify.__doc__.split("\n\n")[0])
    verify.add_arguments(check)
    check.set_defaults(run=verify.main)
    for module, name, summary in ((apt, "apt", "write the signed apt repository of releases into OUT"),
                                  (rpm, "rpm", "write the signed dnf repository of releases into OUT"),
                                  (pacman, "pacman", "write the signed pacman repository of releases into OUT"),
                                  (scoop, "scoop", "write a release's Scoop manifest into OUT/bucket/")):
        repository = commands.add_parser(name, help=summary, description=module.__doc__.split("\n\n")[0])
        module.add_arguments(repository)
        repository.set_defaults(run=module.main)
    listing = commands.add_parser("plan", help="the artifacts a release holds (packaging/artifacts.txt)")
    listing.set_defaults(run=plan.main)
    needs = commands.add_parser("requirements", help="the install line of the tools a use lacks here")
    needs.add_argument("uses", metavar="USE", nargs="*", help=f"one of {', '.join(requirements.uses())}")
    needs.set_defaults(run=_requirements)
    return parser


def main(argv):
    try:
        return _main(argv)
    finally:
        # Done: a signal now could only change the status of work that is
        # whole, so none is taken.
        signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)


def _main(argv):
    parser = _parser()
    catch_interrupts()
    command = argv[0] if argv else None
    try:
        arguments, unknown = parser.parse_known_args(argv)
        if unknown:
            options = [word for word in unknown if word.startswith("-") and word != "-"]
            raise Usage(f"unknown option {options[0]}" if options else f"unexpected {' '.join(unknown)}")
        if not getattr(arguments, "run", None):
            raise Usage("no command given")
        return arguments.run(arguments)
    except Usage as usage:
        subparsers = parser._subparsers._group_actions[0].choices if parser._subparsers else {}
        target = subparsers.get(command, parser)
        warn(f"{PROGRAM}: {usage}")
        warn(target.format_usage().rstrip("\n"))
        if command == "verify":
            say(f"cannot verify: {usage}")
        return 2
    except Failure as failure:
        # One line, whatever a name in it holds.
        warn(f"{PROGRAM}: {failure}".replace("\n", "\\n"))
        return failure.status
    except Interrupted:
        warn(f"{PROGRAM}: interrupted")
        return 130
    except BrokenPipeError:
        return 0  # the reader of --help went away
    except OSError as error:
        # A file the system refused, a full disk among them: named.
        where = f" {quoted(str(error.filename))}" if error.filename else ""
        warn(f"{PROGRAM}: cannot write or read{where}: {error.strerror or error}".replace("\n", "\\n"))
        return 2 if command == "verify" else 1
    except Exception as error:  # noqa: BLE001 - the one place that reports
        where = traceback.extract_tb(error.__traceback__)[-1]
        warn(f"{PROGRAM}: unexpected failure: {error} ({where.filename.rsplit('/', 1)[-1]}:{where.lineno})")
        return 2 if command == "verify" else 1
