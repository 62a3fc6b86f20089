#!/usr/bin/env python3
"""Fails when a source file includes a header from a layer above its own.

The layers, from the top: cli -> app -> update -> drive -> platform. A file may include
headers of its own folder and of the layers below it. sim/, tests/ and bench/
stand beside the product and may use everything; res/ holds no code. A header
named *_testing.h is a way in for the tests: only its own folder and those three
may include it.

    check_includes.py REPO_ROOT
"""
import pathlib
import re
import sys

LAYERS = ["cli", "app", "update", "drive", "platform"]  # top first
FREE = {"sim", "tests", "bench"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCES = {".c", ".cpp", ".h", ".rc"}


def layer_of(relative):
    top = relative.parts[0]
    return top if top in LAYERS else None


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    problems = []
    checked = 0
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root)
        if path.suffix not in SOURCES or relative.parts[0] in ("build", ".git"):
            continue
        own = layer_of(relative)
        if own is None:
            if relative.parts[0] not in FREE:
                problems.append(f"{relative}: not in a known folder")
            continue
        checked += 1
        allowed = set(LAYERS[LAYERS.index(own):])
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            parts = pathlib.PurePosixPath(target).parts
            if len(parts) < 2:
                continue  # a header the build generates beside the target (firmware_path.h)
            if parts[-1].endswith("_testing.h") and parts[0] != relative.parts[0]:
                problems.append(f"{relative}: includes \"{target}\", which only tests may use")
                continue
            if parts[0] in allowed:
                continue
            problems.append(f"{relative}: includes \"{target}\", "
                            f"which is above or beside the {own}/ layer")
    for problem in problems:
        print(problem)
    print(f"layers: {checked} files checked, {len(problems)} upward includes")
    return 1 if problems or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
