#!/usr/bin/env python3
"""The release's manifests for the Windows package manager, as CI checks them after
scripts/release.sh with UPDATER_RELEASE_URL set:

    python3 tests/deploy/winget_test.py [DIST]     (DIST: dist by default)

DIST/winget/ holds the three files of a multi-file manifest, each valid against
the schemas of ManifestVersion 1.10.0 (tests/deploy/winget-schema-1.10.0, as
the package manager's repository publishes them), of one package identifier and version; the installer file
names both MSI packages of DIST with their architecture, the SHA-256 of the file
as it is in DIST, its product code, a URL ending in its file name, and the
machine scope. Then scripts/release/winget-manifests.py is run again without
UPDATER_RELEASE_URL (it writes nothing and says so) and with addresses it must
refuse.
"""
import glob
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse

import jsonschema
import yaml

REPO = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCHEMAS = os.path.join(REPO, "tests", "deploy", "winget-schema-1.10.0")
IDENTIFIER = "VORN.KR52T7QXFirmwareUpdate"
FILES = {
    "version": IDENTIFIER + ".yaml",
    "defaultLocale": IDENTIFIER + ".locale.en-US.yaml",
    "installer": IDENTIFIER + ".installer.yaml",
}
failures = []


def check(ok, what):
    print("winget test: %s: %s" % ("ok" if ok else "FAIL", what))
    if not ok:
        failures.append(what)


def msi_property(msi, name):
    table = subprocess.run(["msiinfo", "export", msi, "Property"], check=True,
                           capture_output=True, text=True).stdout
    for line in table.replace("\r", "").splitlines()[3:]:
        key, _, value = line.partition("\t")
        if key == name:
            return value
    return None


def run_script(dist, names, url):
    env = {k: v for k, v in os.environ.items() if k != "UPDATER_RELEASE_URL"}
    if url is not None:
        env["UPDATER_RELEASE_URL"] = url
    return subprocess.run([sys.executable, os.path.join(REPO, "scripts", "release", "winget-manifests.py"), dist, *names],
                          env=env, capture_output=True, text=True)


def main():
    dist = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "dist"))
    msis = sorted(os.path.basename(p) for p in glob.glob(os.path.join(dist, "*.msi")))
    check(len(msis) == 2, "%s holds two MSI packages (%s)" % (dist, ", ".join(msis)))

    documents = {}
    for kind, name in FILES.items():
        path = os.path.join(dist, "winget", name)
        if not os.path.isfile(path):
            check(False, "the release wrote %s" % path)
            continue
        with open(path, encoding="utf-8") as f:
            document = yaml.safe_load(f)
        with open(os.path.join(SCHEMAS, "manifest.%s.1.10.0.json" % kind), encoding="utf-8") as f:
            schema = json.load(f)
        errors = [e.message for e in jsonschema.Draft7Validator(schema).iter_errors(document)]
        check(not errors, "%s is a valid %s manifest %s" % (name, kind, "; ".join(errors)))
        check(document.get("ManifestType") == kind and document.get("ManifestVersion") == "1.10.0",
              "%s says ManifestType %s, ManifestVersion 1.10.0" % (name, kind))
        documents[kind] = document
    if len(documents) != 3:
        return 1

    heads = {(d["PackageIdentifier"], d["PackageVersion"]) for d in documents.values()}
    version = msi_property(os.path.join(dist, msis[0]), "ProductVersion")
    check(heads == {(IDENTIFIER, version)}, "all three name %s %s (%s)" % (IDENTIFIER, version, heads))
    locale = documents["defaultLocale"]
    check(locale["Publisher"] == "VORN" and locale["License"] and locale["ShortDescription"]
          and locale["PackageName"] == msi_property(os.path.join(dist, msis[0]), "ProductName"),
          "the locale file gives the publisher, licence, description and the packages' product name")

    installer = documents["installer"]
    check(installer.get("InstallerType") == "wix" and installer.get("Scope") == "machine",
          "the installers are of type wix, for the whole machine")
    entries = installer["Installers"]
    check(sorted(e["Architecture"] for e in entries) == ["x64", "x86"], "one installer for each architecture")
    for entry in entries:
        name = urllib.parse.unquote(entry["InstallerUrl"].rsplit("/", 1)[-1])
        path = os.path.join(dist, name)
        if not os.path.isfile(path):
            check(False, "the %s installer's URL names %s, which the release holds" % (entry["Architecture"], name))
            continue
        with open(path, "rb") as f:
            sha256 = hashlib.sha256(f.read()).hexdigest()
        check(entry["InstallerSha256"].lower() == sha256, "%s: InstallerSha256 is the file's" % name)
        check(entry["ProductCode"] == msi_property(path, "ProductCode"), "%s: ProductCode is the package's" % name)
        check(("-%s" % entry["Architecture"]) in name, "%s: architecture %s" % (name, entry["Architecture"]))

    with tempfile.TemporaryDirectory() as scratch:
        for msi in msis:
            os.symlink(os.path.join(dist, msi), os.path.join(scratch, msi))
        result = run_script(scratch, msis, None)
        check(result.returncode == 0 and "set UPDATER_RELEASE_URL" in result.stdout
              and not os.path.exists(os.path.join(scratch, "winget")),
              "without UPDATER_RELEASE_URL no manifests are written, and it says so")
        for url in ("ftp://downloads.example.com/", "https://example.com/a b/", "https://example.com/\"x",
                    "file:///tmp/"):
            result = run_script(scratch, msis, url)
            check(result.returncode != 0 and not os.path.exists(os.path.join(scratch, "winget")),
                  "UPDATER_RELEASE_URL=%r is refused" % url)

    if failures:
        print("winget test: %d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
