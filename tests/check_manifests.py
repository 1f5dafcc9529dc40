#!/usr/bin/env python3
"""Checks the generated winget and Scoop manifests against the schemas
their publishers publish (tests/schemas/: winget's singleton, version,
defaultLocale and installer of the manifests' ManifestVersion, and
Scoop's), then against the release's facts, and Scoop's autoupdate
against a next version.

    check_manifests.py CPACK BUILD_DIR SCHEMA_DIR WORK_DIR

Makes the packages with cpack in a folder of its own under WORK_DIR;
reads the facts from BUILD_DIR/package_facts.cmake. A reviewer of
winget's community repository asks for Author, Description, ReleaseNotes
and their address, LicenseUrl, ReleaseDate and AppsAndFeaturesEntries
with the upgrade code; these must hold the facts the build has. Scoop's
autoupdate, applied as Scoop applies it ($version in the url, the hash
read from $baseurl/SHA256SUMS by its regex), must give a next version's
url, folder and hash. Exits 77 (skipped) without python3-jsonschema or
python3-yaml.
"""

import json
import os
import re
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

# Scoop's placeholders in a hash regex.
SCOOP_HASHES = {"$sha256": "([a-fA-F0-9]{64})", "$sha1": "([a-fA-F0-9]{40})", "$md5": "([a-fA-F0-9]{32})"}


class _Loader(yaml.SafeLoader):
    """YAML as winget reads it: a date is text, as its schemas want."""


_Loader.yaml_implicit_resolvers = {first: [rule for rule in rules if rule[0] != "tag:yaml.org,2002:timestamp"]
                                   for first, rules in yaml.SafeLoader.yaml_implicit_resolvers.items()}


def errors(where, schema, instance):
    validator = jsonschema.validators.validator_for(schema)(schema)
    return [f"{where}: {error.message} (at {'/'.join(map(str, error.path))})" for error in validator.iter_errors(instance)]


def facts_of(build):
    with open(os.path.join(build, "package_facts.cmake"), encoding="utf-8") as file:
        return dict(re.findall(r"set\((\w+) \[==\[(.*?)\]==\]\)", file.read(), re.DOTALL))


def expect(failures, what, actual, expected):
    if actual != expected:
        failures.append(f"{what}: {actual!r}, expected {expected!r}")


def winget_facts(manifests, facts, failures):
    """The fields a community reviewer asks for, in every form that has
    them, equal to the build's facts."""
    version = facts["PROJECT_VERSION"]
    upgrade = "{" + facts["TESSERA_UPGRADE_CODE"] + "}"
    locale = {"PackageIdentifier": "Tessera.Tessera", "Author": facts["TESSERA_VENDOR"],
              "ReleaseNotes": facts["TESSERA_RELEASE_NOTES"], "ReleaseNotesUrl": facts["TESSERA_NEWS_URL"],
              "LicenseUrl": facts["TESSERA_LICENSE_URL"]}
    for where, manifest in manifests:
        kind = manifest.get("ManifestType")
        expect(failures, f"{where}: ManifestVersion", manifest.get("ManifestVersion"), facts["TESSERA_WINGET_SCHEMA"])
        if kind in ("defaultLocale", "singleton"):
            for field, value in locale.items():
                expect(failures, f"{where}: {field}", manifest.get(field), value)
            if len(manifest.get("Description", "")) <= len(manifest.get("ShortDescription", "")):
                failures.append(f"{where}: no Description longer than its ShortDescription")
        if kind in ("installer", "singleton"):
            expect(failures, f"{where}: ReleaseDate", manifest.get("ReleaseDate"), facts["TESSERA_RELEASE_DATE"])
            for installer in manifest.get("Installers", []):
                entries = installer.get("AppsAndFeaturesEntries", [{}])
                expect(failures, f"{where}: AppsAndFeaturesEntries UpgradeCode", entries[0].get("UpgradeCode"), upgrade)
                expect(failures, f"{where}: AppsAndFeaturesEntries ProductCode", entries[0].get("ProductCode"),
                       installer.get("ProductCode"))
                expect(failures, f"{where}: AppsAndFeaturesEntries DisplayVersion", entries[0].get("DisplayVersion"),
                       version)


def scoop_next(manifest, facts, failures):
    """Scoop's checkver and autoupdate on a next version: the version
    checkver finds on the site where the older is listed first, and
    autoupdate's url, folder and hash, the hash read from that version's
    SHA256SUMS."""
    major, minor, patch, *rest = facts["PROJECT_VERSION"].split(".")
    next_version = ".".join([major, minor, str(int(patch) + 1), *rest])
    zip_name = facts["TESSERA_ZIP"].replace(facts["PROJECT_VERSION"], next_version)
    # checkver on the published site once the next version is out: the
    # homepage lists the releases oldest first, each release's folder has
    # its SHA256SUMS, and latest/ holds a copy of the newest's.
    download = facts["TESSERA_DOWNLOAD_URL"]

    def sums_of(version):
        name = facts["TESSERA_ZIP"].replace(facts["PROJECT_VERSION"], version)
        return f"{'ab' * 32}  {name}\n{'cd' * 32}  {name.replace('.zip', '.msi')}\n"
    site = {facts["PROJECT_HOMEPAGE_URL"]: "".join(
                f'<a href="{download}/{version}/{facts["TESSERA_ZIP"].replace(facts["PROJECT_VERSION"], version)}">'
                for version in (facts["PROJECT_VERSION"], next_version)),
            f"{download}/{facts['PROJECT_VERSION']}/SHA256SUMS": sums_of(facts["PROJECT_VERSION"]),
            f"{download}/{next_version}/SHA256SUMS": sums_of(next_version),
            f"{download}/latest/SHA256SUMS": sums_of(next_version)}
    checkver = manifest["checkver"]
    if checkver.get("url") not in site:
        failures.append(f"Scoop's checkver reads {checkver.get('url')!r}, which the published site does not hold")
    else:
        found = re.search(checkver["regex"], site[checkver["url"]])
        expect(failures, f"Scoop's checkver on {checkver['url']}, the next version out", found and found.group(1),
               next_version)
    update = manifest["autoupdate"]
    url = update["url"].replace("$version", next_version)
    expect(failures, "Scoop's autoupdate url", url, f"{facts['TESSERA_DOWNLOAD_URL']}/{next_version}/{zip_name}")
    expect(failures, "Scoop's autoupdate extract_dir", update["extract_dir"].replace("$version", next_version),
           zip_name.removesuffix(".zip"))
    baseurl, basename = url.rsplit("/", 1)
    hashing = update.get("hash", {})
    expect(failures, "Scoop's autoupdate hash url", hashing.get("url", "").replace("$baseurl", baseurl),
           f"{baseurl}/SHA256SUMS")
    # The next release's SHA256SUMS, with names that share the zip's start.
    planted = "ab" * 32
    sums = "".join(f"{digest}  {name}\n" for digest, name in (
        ("cd" * 32, f"{zip_name}.p7s"), (planted, zip_name), ("ef" * 32, f"x{zip_name}"), ("12" * 32, "SHA256SUMS.asc")))
    pattern = hashing.get("regex", "$sha256")
    for name, group in SCOOP_HASHES.items():
        pattern = pattern.replace(name, group)
    pattern = pattern.replace("$basename", re.escape(basename))
    found = re.search(pattern, sums, re.MULTILINE)
    expect(failures, "Scoop's autoupdate hash, read from the next SHA256SUMS", found and found.group(1), planted)


def main(cpack, build, schemas, work):
    facts = facts_of(build)
    os.makedirs(work, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=work) as out:
        subprocess.run([cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out],
                       check=True, stdout=subprocess.DEVNULL)
        names = {}
        with open(os.path.join(build, "artifacts.txt")) as listed:
            for row in listed:
                kind, name = row.split("\t")[:2]
                names[kind] = os.path.join(out, name)
        with open(names["winget"], encoding="utf-8") as file:
            manifests = [(names["winget"], yaml.load(file, Loader=_Loader))]
        with zipfile.ZipFile(names["wingetrepo"]) as archive:
            manifests += [(f"{names['wingetrepo']}:{member}", yaml.load(archive.read(member).decode(), Loader=_Loader))
                          for member in archive.namelist()]
        with open(names["scoop"], encoding="utf-8") as file:
            scoop = json.load(file)
    failures = []
    for where, manifest in manifests:
        version, kind = manifest.get("ManifestVersion"), manifest.get("ManifestType")
        path = os.path.join(schemas, f"winget-{version}", f"manifest.{kind}.{version}.json")
        if not os.path.isfile(path):
            failures.append(f"{where}: no published schema for a {kind} manifest of version {version} in {schemas}")
            continue
        with open(path, encoding="utf-8-sig") as file:
            failures += errors(where, json.load(file), manifest)
    kinds = sorted(str(manifest.get("ManifestType")) for _, manifest in manifests)
    if kinds != ["defaultLocale", "installer", "singleton", "version"]:
        failures.append(f"manifest types {kinds}")
    winget_facts(manifests, facts, failures)
    with open(os.path.join(schemas, "scoop-manifest.json"), encoding="utf-8-sig") as file:
        failures += errors(names["scoop"], json.load(file), scoop)
    scoop_next(scoop, facts, failures)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
