#!/usr/bin/env python3
"""Writes the Windows package manager's manifests of a release's MSI packages.

    UPDATER_RELEASE_URL=https://downloads.example.com/kr52t7q-fw/2.01/ \\
        python3 scripts/release/winget-manifests.py DIST kr52t7q-fw-2.01-x64.msi kr52t7q-fw-2.01-x86.msi

The three files of a multi-file manifest (ManifestVersion 1.10.0) go into
DIST/winget/: VORN.KR52T7QXFirmwareUpdate.yaml (version),
VORN.KR52T7QXFirmwareUpdate.locale.en-US.yaml (defaultLocale) and
VORN.KR52T7QXFirmwareUpdate.installer.yaml (installer: one installer per package,
its architecture, URL, SHA-256 and product code as the package holds them).

UPDATER_RELEASE_URL is the address of the folder the packages are published in;
each installer's URL is that address and the package's file name. Without it
nothing is written (the manifests would name no place to download from), and
the script says so.
"""
import hashlib
import os
import re
import subprocess
import sys
import urllib.parse

import yaml

IDENTIFIER = "VORN.KR52T7QXFirmwareUpdate"
MANIFEST_VERSION = "1.10.0"
LOCALE = "en-US"
SCHEMA = "https://aka.ms/winget-manifest.{}.1.10.0.schema.json"


class Fail(Exception):
    pass


def properties(msi):
    """The Property table of an MSI package (msiinfo, from msitools)."""
    try:
        table = subprocess.run(["msiinfo", "export", msi, "Property"], check=True,
                               capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        raise Fail("msiinfo cannot read %s: %s" % (msi, e))
    found = {}
    for line in table.replace("\r", "").splitlines()[3:]:
        name, _, value = line.partition("\t")
        found[name] = value
    for name in ("ProductCode", "ProductVersion", "ProductName", "Manufacturer", "UpgradeCode"):
        if not found.get(name):
            raise Fail("%s has no %s" % (msi, name))
    return found


def architecture(msi):
    try:
        info = subprocess.run(["msiinfo", "suminfo", msi], check=True, capture_output=True,
                              text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        raise Fail("msiinfo cannot read %s: %s" % (msi, e))
    platform = re.search(r"^Template: ([^;\n]*)", info, re.M)
    arch = {"x64": "x64", "Intel": "x86"}.get(platform.group(1) if platform else "")
    if not arch:
        raise Fail("%s is for no platform the manifests know" % msi)
    return arch


def release_url():
    url = os.environ.get("UPDATER_RELEASE_URL", "")
    if not url:
        return None
    # Only a plain web address: it is written into the manifests and downloaded
    # from by every computer that installs the package.
    if not re.fullmatch(r"https?://[^\s\"'<>\\]+", url):
        raise Fail("UPDATER_RELEASE_URL must be an http:// or https:// address without spaces or quotes: %r" % url)
    return url if url.endswith("/") else url + "/"


def write(path, kind, document):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("# yaml-language-server: $schema=%s\n" % SCHEMA.format(kind))
        f.write("# Written by scripts/release/winget-manifests.py from the packages of this release.\n\n")
        yaml.safe_dump(document, f, sort_keys=False, allow_unicode=True, width=100)


def manifests(dist, names, url):
    installers = []
    version = product_name = None
    for name in names:
        path = os.path.join(dist, name)
        if os.sep in name or not os.path.isfile(path):
            raise Fail("no package %s in %s" % (name, dist))
        props = properties(path)
        if version not in (None, props["ProductVersion"]) or product_name not in (None, props["ProductName"]):
            raise Fail("the packages are of different products or versions")
        version, product_name = props["ProductVersion"], props["ProductName"]
        with open(path, "rb") as f:
            sha256 = hashlib.sha256(f.read()).hexdigest().upper()
        installers.append({
            "Architecture": architecture(path),
            "InstallerUrl": url + urllib.parse.quote(name),
            "InstallerSha256": sha256,
            "ProductCode": props["ProductCode"],
            "AppsAndFeaturesEntries": [{
                "DisplayName": props["ProductName"],
                "Publisher": props["Manufacturer"],
                "DisplayVersion": props["ProductVersion"],
                "ProductCode": props["ProductCode"],
                "UpgradeCode": props["UpgradeCode"],
                "InstallerType": "wix",
            }],
        })
    if not installers:
        raise Fail("name the packages")
    head = {"PackageIdentifier": IDENTIFIER, "PackageVersion": version}
    tail = {"ManifestVersion": MANIFEST_VERSION}
    test_build = "TEST BUILD" in product_name
    description = (
        "Replaces the firmware of the VORN KR-52T7Q-X optical disc drive with the firmware image "
        "built into the programs: the dialog program (Start menu: VORN ODD FW Updater for "
        "KR-52T7Q-X) and the command-line program kr52t7q-fw.exe (check, update --yes --log FILE), "
        "whose exit codes tell each outcome apart for scripts and endpoint managers. Installing the "
        "package changes no drive: the update runs only when someone starts a program.")
    if test_build:
        description = ("TEST BUILD, NOT A RELEASE: its programs carry one of the project's test "
                       "images, not the drive's firmware, and flash no drive. " + description)
    return {
        IDENTIFIER + ".yaml": ("version", {**head, "DefaultLocale": LOCALE, "ManifestType": "version", **tail}),
        IDENTIFIER + ".locale." + LOCALE + ".yaml": ("defaultLocale", {
            **head,
            "PackageLocale": LOCALE,
            "Publisher": "VORN",
            "PackageName": product_name,
            "License": "Proprietary",
            "Copyright": "Copyright 2024 VORN. All rights reserved.",
            "ShortDescription": "Firmware update for the VORN KR-52T7Q-X optical disc drive"
                                + (" (TEST BUILD)" if test_build else ""),
            "Description": description,
            "Moniker": "kr52t7q-fw",
            "Tags": ["firmware", "optical-drive", "vorn"],
            "ManifestType": "defaultLocale",
            **tail,
        }),
        IDENTIFIER + ".installer.yaml": ("installer", {
            **head,
            "InstallerType": "wix",
            "Scope": "machine",
            "InstallModes": ["interactive", "silent", "silentWithProgress"],
            "UpgradeBehavior": "install",
            "ElevationRequirement": "elevatesSelf",
            "Installers": sorted(installers, key=lambda i: i["Architecture"]),
            "ManifestType": "installer",
            **tail,
        }),
    }


def main(argv):
    if len(argv) < 3:
        print("usage: winget-manifests.py DIST PACKAGE.msi...", file=sys.stderr)
        return 2
    dist, names = argv[1], argv[2:]
    try:
        url = release_url()
        if url is None:
            print("release: no winget manifests: set UPDATER_RELEASE_URL to the address the packages "
                  "are published at to write them into %s/winget/" % dist.rstrip("/"))
            return 0
        files = manifests(dist, names, url)
        folder = os.path.join(dist, "winget")
        os.makedirs(folder, exist_ok=True)
        for name, (kind, document) in files.items():
            write(os.path.join(folder, name), kind, document)
        print("release: winget manifests for %s in %s/ (installers at %s)" % (", ".join(names), folder, url))
    except (Fail, OSError) as e:
        print("winget-manifests: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
