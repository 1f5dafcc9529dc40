"""The record of a build, in the spirit of Debian's .buildinfo: "Field: value"
lines, a list continued on indented lines. Record writes it and reads it;
what a release's record must hold is said here once."""

import re
import sys

FORMAT = "1.0"
SOURCE = "tessera"
# The fields every record holds, which verify reads.
REQUIRED = ("Format", "Source", "Version", "Commit", "Tree", "Source-Date-Epoch", "Build-Architecture",
            "Build-Distribution", "Compilers", "Installed-Build-Depends")

_FIELD = re.compile(r"([A-Za-z0-9][A-Za-z0-9-]*):(?: (.*))?", re.DOTALL)


class RecordError(Exception):
    pass


class Record:
    """A record's fields in order, each a value or a list of lines. Read,
    a field is found by its name in any case, a list as its lines joined by
    newlines."""

    def __init__(self, fields=()):
        self.fields = []
        self._by_key = {}
        for field, value in fields:
            self.add(field, value)

    def add(self, field, value):
        self.fields.append((field, value))
        self._by_key[field.lower()] = "\n".join(value) if isinstance(value, list) else value

    def __getitem__(self, key):
        return self._by_key[key.lower()]

    def __contains__(self, key):
        return key.lower() in self._by_key

    def get(self, key, default=None):
        return self._by_key.get(key.lower(), default)

    def is_tessera(self):
        return self.get("source") == SOURCE

    def text(self):
        out = []
        for field, value in self.fields:
            if isinstance(value, list):
                out.append(f"{field}:\n")
                out.extend(f" {line}\n" for line in value)
            else:
                out.append(f"{field}: {value}\n")
        return "".join(out)

    @classmethod
    def read(cls, data, label):
        """DATA's record. A field given twice, in any case, or a line of
        neither kind is refused; CR LF line ends read as LF, and, as in
        Debian's control files, a value ends at its last character that is
        not a space."""
        fields = []
        seen = set()
        text = data.decode("utf-8", "surrogateescape").replace("\r", "")
        lines = text.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        for number, line in enumerate(lines, 1):
            match = _FIELD.fullmatch(line)
            if match:
                if match.group(1).lower() in seen:
                    raise RecordError(f"{label} has {match.group(1)} twice")
                seen.add(match.group(1).lower())
                value = (match.group(2) or "").rstrip(" \t")
                fields.append([match.group(1), value if value or match.group(2) is not None else []])
            elif len(line) > 1 and line[0] == " " and fields:
                if not isinstance(fields[-1][1], list):
                    fields[-1][1] = [fields[-1][1]] if fields[-1][1] else []
                fields[-1][1].append(line[1:].rstrip(" \t"))
            else:
                raise RecordError(f'{label}: line {number} is neither "Field: value" nor an indented line of a list')
        return cls((field, value) for field, value in fields)


def read_record(data, label):
    """Field (lower case) to value, as Record.read reads DATA."""
    record = Record.read(data, label)
    return {field.lower(): record[field] for field, _ in record.fields}


def _field(argv):
    """python3 -m tessera_release.record RECORD FIELD: the field's value, a
    list a line each, for the checks that read a record; status 1 when the
    record lacks it, 2 when it is no record."""
    if len(argv) != 2:
        sys.stderr.write("usage: python3 -m tessera_release.record RECORD FIELD\n")
        return 2
    try:
        with open(argv[0], "rb") as file:
            record = Record.read(file.read(), argv[0])
    except (OSError, RecordError) as error:
        sys.stderr.write(f"tessera_release.record: {error}\n")
        return 2
    if argv[1] not in record:
        return 1
    sys.stdout.write(record[argv[1]] + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(_field(sys.argv[1:]))
