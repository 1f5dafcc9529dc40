"""The record of a build, in the spirit of Debian's .buildinfo: "Field: value"
lines, a list continued on indented lines."""

import re

_FIELD = re.compile(r"([A-Za-z0-9][A-Za-z0-9-]*):(?: (.*))?", re.DOTALL)


class RecordError(Exception):
    pass


def read_record(data, label):
    """Field (lower case) to value; a list is its lines joined by newlines.
    A field given twice, in any case, or a line of neither kind is refused.
    CR LF line ends read as LF."""
    fields = {}
    key = None
    text = data.decode("utf-8", "surrogateescape").replace("\r", "")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, 1):
        match = _FIELD.fullmatch(line)
        if match:
            key = match.group(1).lower()
            if key in fields:
                raise RecordError(f"{label} has {match.group(1)} twice")
            fields[key] = match.group(2) or ""
        elif len(line) > 1 and line[0] == " " and key is not None:
            fields[key] += ("\n" if fields[key] else "") + line[1:]
        else:
            raise RecordError(f'{label}: line {number} is neither "Field: value" nor an indented line of a list')
    return fields


def record_text(fields):
    """FIELDS, a list of (field, value or list of lines), as a record."""
    out = []
    for field, value in fields:
        if isinstance(value, list):
            out.append(f"{field}:\n")
            out.extend(f" {line}\n" for line in value)
        else:
            out.append(f"{field}: {value}\n")
    return "".join(out)
