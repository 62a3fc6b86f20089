#!/usr/bin/env python3
"""Fails when a source file includes a header from a room above or beside its own.

The rooms and what each stands on (it may include headers of its own room and of
every room below it). A room is a folder; a sub-folder named here is a room of its
own, and its files are not its parent's:

    cli -> cli/console, app   the command-line program: its commands over the
                              dialog's list and worker, and its console
    cli/console -> platform   the command line's console shell half: messages,
                              stages, progress, log, exit codes, the JSON writer
    demo -> app, sim          the demo program: the product's window over simulated drives
    app -> update, platform/win32
                              the dialog program, a Windows program: its start
                              sets up the Windows shell half (cli/ and demo/
                              reach that through app/ too)
    update -> drive           the update attempt
    sim -> drive              the simulated drives, beside update/
    drive -> platform         drive access
    platform/linux -> platform    what adapts Linux to the seam
    platform/win32 -> platform    what adapts Windows to the seam
    platform -> messages      the seam
    messages                  the messages that end an attempt: ids, names, words

tests/ and bench/ stand beside the product and may use everything; res/ holds no
code. A header named *_testing.h is a way in for the tests: only its own room
and tests/ and bench/ may include it.

    check_includes.py REPO_ROOT
"""
import pathlib
import re
import sys

STANDS_ON = {
    "cli": ["cli/console", "app"],
    "cli/console": ["platform"],
    "demo": ["app", "sim"],
    "app": ["update", "platform/win32"],
    "update": ["drive"],
    "sim": ["drive"],
    "drive": ["platform"],
    "platform/linux": ["platform"],
    "platform/win32": ["platform"],
    "platform": ["messages"],
    "messages": [],
}
FREE = {"tests", "bench"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCES = {".c", ".cpp", ".h", ".rc"}


def room_of(parts):
    """The room a file's folder belongs to: the longest room its path starts with."""
    for length in range(len(parts) - 1, 0, -1):
        room = "/".join(parts[:length])
        if room in STANDS_ON:
            return room
    return parts[0]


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
        own = room_of(relative.parts)
        if own not in STANDS_ON:
            if relative.parts[0] not in FREE:
                problems.append(f"{relative}: not in a known folder")
            continue
        checked += 1
        allowed = reachable(own)
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            parts = pathlib.PurePosixPath(target).parts
            if len(parts) < 2:
                continue  # a header the build generates beside the target (firmware_path.h)
            room = room_of(parts)
            if parts[-1].endswith("_testing.h") and room != own:
                problems.append(f"{relative}: includes \"{target}\", which only tests may use")
                continue
            if room in allowed:
                continue
            problems.append(f"{relative}: includes \"{target}\", "
                            f"which is above or beside the {own}/ room")
    for problem in problems:
        print(problem)
    print(f"layers: {checked} files checked, {len(problems)} upward includes")
    return 1 if problems or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
