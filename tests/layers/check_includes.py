#!/usr/bin/env python3
"""Fails when a source file includes a header from a room above or beside its own.

The rooms and what each stands on (it may include headers of its own folder and of
every room below it):

    cli -> app            the command-line program: the dialog's list and worker
    demo -> app, sim      the demo program: the product's window over simulated drives
    app -> update         the dialog program
    update -> drive       the update attempt
    sim -> drive          the simulated drives, beside update/
    drive -> platform     drive access
    platform              the seam and its halves

tests/ and bench/ stand beside the product and may use everything; res/ holds no
code. A header named *_testing.h is a way in for the tests: only its own folder
and tests/ and bench/ may include it.

    check_includes.py REPO_ROOT
"""
import pathlib
import re
import sys

STANDS_ON = {
    "cli": ["app"],
    "demo": ["app", "sim"],
    "app": ["update"],
    "update": ["drive"],
    "sim": ["drive"],
    "drive": ["platform"],
    "platform": [],
}
FREE = {"tests", "bench"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCES = {".c", ".cpp", ".h", ".rc"}


def reachable(room):
    """The room itself and every room below it."""
    rooms = {room}
    for below in STANDS_ON[room]:
        rooms |= reachable(below)
    return rooms


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    problems = []
    checked = 0
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root)
        if path.suffix not in SOURCES or relative.parts[0] in ("build", ".git"):
            continue
        own = relative.parts[0]
        if own not in STANDS_ON:
            if own not in FREE:
                problems.append(f"{relative}: not in a known folder")
            continue
        checked += 1
        allowed = reachable(own)
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            parts = pathlib.PurePosixPath(target).parts
            if len(parts) < 2:
                continue  # a header the build generates beside the target (firmware_path.h)
            if parts[-1].endswith("_testing.h") and parts[0] != own:
                problems.append(f"{relative}: includes \"{target}\", which only tests may use")
                continue
            if parts[0] in allowed:
                continue
            problems.append(f"{relative}: includes \"{target}\", "
                            f"which is above or beside the {own}/ room")
    for problem in problems:
        print(problem)
    print(f"layers: {checked} files checked, {len(problems)} upward includes")
    return 1 if problems or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
