#!/usr/bin/env python3
"""Checks the generated winget and Scoop manifests against the project's
schema files, which hold the rules of the published schemas (winget's
1.6.0 singleton, version, defaultLocale and installer; Scoop's).

    check_manifests.py CPACK BUILD_DIR SCHEMA_DIR WORK_DIR

Makes the packages with cpack in a folder of its own under WORK_DIR,
then checks the single winget manifest, the three of the community
repository's set and the Scoop manifest, each against the schema of its
ManifestType. Exits 77 (skipped) without python3-jsonschema or
python3-yaml.
"""

import json
import os
import subprocess
import sys
import tempfile
import zipfile

try:
    import jsonschema
    import yaml
except ImportError as missing:
    print(f"skipped: {missing.name} is not installed (apt-get install python3-jsonschema python3-yaml)")
    sys.exit(77)


def errors(where, schema, instance):
    return [f"{where}: {error.message} (at {'/'.join(map(str, error.path))})"
            for error in jsonschema.Draft202012Validator(schema).iter_errors(instance)]


def main(cpack, build, schemas, work):
    os.makedirs(work, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=work) as out:
        subprocess.run([cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out],
                       check=True, stdout=subprocess.DEVNULL)
        names = {}
        with open(os.path.join(build, "artifacts.txt")) as listed:
            for row in listed:
                kind, name = row.split("\t")[:2]
                names[kind] = os.path.join(out, name)
        winget = json.load(open(os.path.join(schemas, "winget-1.6.0.json")))
        scoop = json.load(open(os.path.join(schemas, "scoop.json")))

        manifests = [(names["winget"], open(names["winget"]).read())]
        with zipfile.ZipFile(names["wingetrepo"]) as archive:
            manifests += [(f"{names['wingetrepo']}:{member}", archive.read(member).decode())
                          for member in archive.namelist()]
        failures = []
        kinds = []
        for where, text in manifests:
            manifest = yaml.safe_load(text)
            kind = manifest.get("ManifestType")
            kinds.append(kind)
            schema = dict(winget, **{"$ref": f"#/$defs/{kind}"})
            failures += errors(where, schema, manifest)
        if sorted(kinds) != ["defaultLocale", "installer", "singleton", "version"]:
            failures.append(f"manifest types {sorted(kinds)}")
        failures += errors(names["scoop"], scoop, json.load(open(names["scoop"])))
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
