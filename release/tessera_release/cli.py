"""The command line: one program, a subcommand a job, and the one place
that reports what fails."""

import argparse
import re
import traceback

from . import output, requirements
from .facts import PROGRAM, Failure, Usage
from .names import quoted
from .output import note, say, warn
from .processes import Interrupted, catch_interrupts, hold_signals

# The operands of a command as its usage line shows them: argparse takes
# them all as optional, so that each command refuses a missing or extra
# one in its own words.
OPERANDS = {"build": {"out": "[OUT]"}, "verify": {"folder": "RELEASE_DIR"}, "scoop": {"operands": "OUT RELEASE_DIR"},
            **{name: {"out": "OUT", "releases": "RELEASE_DIR ..."} for name in ("apt", "rpm", "pacman")}}


class _Once(argparse.Action):
    """An option's value, refused when the option is given again: the last
    one silently winning would hide a mistyped line."""

    def __call__(self, parser, namespace, value, option_string=None):
        given = vars(namespace).setdefault("given_options", set())
        if self.dest in given:
            raise Usage(f"{option_string} is given twice")
        given.add(self.dest)
        setattr(namespace, self.dest, self.const if self.nargs == 0 else value)


class _OnceFlag(_Once):
    """A flag, refused as an option's value is when given again."""

    def __init__(self, option_strings, dest, default=False, **options):
        super().__init__(option_strings, dest, nargs=0, const=True, default=default, **options)


class _Formatter(argparse.HelpFormatter):
    def _format_args(self, action, default_metavar):
        return getattr(action, "shown", None) or super()._format_args(action, default_metavar)


class _Parser(argparse.ArgumentParser):
    def __init__(self, *arguments, **options):
        options.setdefault("allow_abbrev", False)
        options.setdefault("formatter_class", _Formatter)
        super().__init__(*arguments, **options)

    def add_argument(self, *names, **options):
        if names[0].startswith("-") and options.get("action", "store") == "store" and "nargs" not in options:
            options["action"] = _Once
        elif names[0].startswith("-") and options.get("action") == "store_true":
            options["action"] = _OnceFlag
        return super().add_argument(*names, **options)

    def error(self, message):
        match = re.fullmatch(r"argument (--[a-z-]+)(?:/-[a-z])?: expected one argument", message)
        raise Usage(f"{match.group(1)} needs a value" if match else message)

    def _print_message(self, message, file=None):
        # --help, a line at a time, as every line of the program is written.
        for line in message.rstrip("\n").split("\n"):
            say(line)


def _requirements(arguments):
    known = requirements.uses()
    for use in arguments.uses:
        if use not in known:
            note(f"no tool is listed for {quoted(use)}; the uses: {' '.join(known)}")
            return 2
    missing = requirements.missing(tuple(arguments.uses) or ("release",))
    if missing:
        say(missing)
        return 1
    return 0


def _parser():
    # The commands' modules read packaging/'s tables as they are imported,
    # here, where what fails is reported.
    from . import apt, build, pacman, plan, rpm, scoop, verify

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
    for name, shown in OPERANDS.items():
        for action in commands.choices[name]._actions:
            action.shown = shown.get(action.dest)
    listing = commands.add_parser("plan", help="the artifacts a release holds (packaging/artifacts.txt)")
    listing.set_defaults(run=plan.main)
    needs = commands.add_parser("requirements", help="the install line of the tools a use lacks here")
    needs.add_argument("uses", metavar="USE", nargs="*", help=f"one of {', '.join(requirements.uses())}")
    needs.set_defaults(run=_requirements)
    return parser


def main(argv):
    """The status of the command ARGV names; its failure said in one line,
    the last, whatever the moment of an interrupt."""
    output.start()
    command = argv[0] if argv else None
    ran = []
    try:
        status = _main(argv, command, ran)
    except Interrupted:
        # Arrived while a failure was being said: that line may be cut,
        # this one is whole.
        hold_signals()
        note("interrupted")
        status = 130
    finally:
        # Done: a signal now could only change the status of work that is
        # whole, so none is taken.
        hold_signals()
    refused = output.refused()
    if refused is not None:
        note(f"cannot write standard output: {refused.strerror or refused}")
        if status == 0:
            status = _failed(ran)
    return status


def _failed(ran):
    """The status of a failure no command said in its own words: 2 once
    verify has begun, where it means "cannot verify"; 1 otherwise, as for
    verify --help."""
    return 2 if ran == ["verify"] else 1


def _line(text):
    # One line, whatever a name in it holds.
    return text.replace("\n", "\\n")


def _main(argv, command, ran):
    """The status of ARGV's command; RAN is given the command's name as it
    begins."""
    catch_interrupts()
    try:
        parser = _parser()
        arguments, unknown = parser.parse_known_args(argv)
        if unknown:
            options = [word for word in unknown if word.startswith("-") and word != "-"]
            raise Usage(f"unknown option {quoted(options[0])}" if options
                        else f"unexpected {' '.join(quoted(word) for word in unknown)}")
        if not getattr(arguments, "run", None):
            raise Usage("no command given")
        ran.append(arguments.command)
        return arguments.run(arguments)
    except SystemExit as done:  # --help, written whole
        hold_signals()
        return done.code or 0
    except Usage as usage:
        hold_signals()
        subparsers = parser._subparsers._group_actions[0].choices if parser._subparsers else {}
        target = subparsers.get(command, parser)
        warn(_line(f"{PROGRAM}: {usage}"))
        warn(target.format_usage().rstrip("\n"))
        if command == "verify":
            say(_line(f"cannot verify: {usage}"))
        return 2
    except Failure as failure:
        hold_signals()
        for line in failure.detail:
            warn(line)
        warn(_line(f"{PROGRAM}: {failure}"))
        return failure.status
    except Interrupted:
        hold_signals()
        note("interrupted")
        return 130
    except OSError as error:
        hold_signals()
        # A file the system refused, a full disk among them: named.
        where = f" {quoted(str(error.filename))}" if error.filename else ""
        warn(_line(f"{PROGRAM}: cannot write or read{where}: {error.strerror or error}"))
        return _failed(ran)
    except Exception as error:  # noqa: BLE001 - the one place that reports
        hold_signals()
        # An interrupt while Python sets up a class (__set_name__) comes
        # wrapped in a RuntimeError, its cause.
        if isinstance(error.__cause__, Interrupted):
            note("interrupted")
            return 130
        where = traceback.extract_tb(error.__traceback__)[-1]
        warn(_line(f"{PROGRAM}: unexpected failure: {error} ({where.filename.rsplit('/', 1)[-1]}:{where.lineno})"))
        return _failed(ran)
