#!/usr/bin/env python3
"""Every code block of every Markdown file says on the line above it what it is:

  <!-- run by: FILE... -->        commands that these tests or scripts run: every
                                  command's program, and a kr52t7q-fw command's
                                  first argument, must be in one of the FILEs
  <!-- output of: WHAT -->        output that check_facts.py compares with the
                                  program's (the --help usage, the JSON documents)
  <!-- not run here: REASON -->   commands that cannot run on this machine
                                  (Windows, PowerShell, a real drive, a secret)
  <!-- not a command: WHAT -->    a file's text or an example of output

usage: check_commands.py ROOT"""
import os
import re
import shlex
import sys

from docs_lib import code_blocks, markdown_files

OUTPUTS_COMPARED = (
    re.compile(r"^output of: kr52t7q-fw --help \(its usage lines\)$"),
    re.compile(r"^output of: kr52t7q-fw .* \(the end-to-end case json: \S+\.json\)$"),
)


def commands(body):
    """The commands of a block: lines joined where they end with a backslash,
    comments dropped, split at &&, || , | and ;."""
    joined = []
    for line in body:
        line = line.strip()
        if joined and joined[-1].endswith("\\"):
            joined[-1] = joined[-1][:-1] + " " + line
        elif joined and joined[-1].endswith("|"):
            joined[-1] = joined[-1] + " " + line
        else:
            joined.append(line)
    for line in joined:
        line = re.sub(r"\s+#.*$", "", line) if not line.startswith("#") else ""
        for part in re.split(r"&&|\|\||\||;", line):
            part = part.strip()
            if part:
                yield part


def program_of(command):
    """The program a command runs and its first argument: sudo, its options and
    variable settings skipped; the script for bash and python3."""
    try:
        words = shlex.split(command, posix=True)
    except ValueError:
        words = command.split()
    while words and (words[0] == "sudo" or words[0].startswith("-") or re.match(r"^[A-Z_][A-Z0-9_]*=", words[0])):
        words = words[1:]
    if not words:
        return None, None
    if words[0] in ("bash", "sh", "python3", "env") and len(words) > 1:
        words = words[1:]
    name = os.path.basename(words[0])
    if name.startswith("kr52t7q-fw"):
        name = "kr52t7q-fw"
    return name, (words[1] if len(words) > 1 else None)


def main():
    root = os.path.abspath(sys.argv[1])
    faults = []
    for rel in markdown_files(root):
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            text = f.read()
        for first, _end, marker, body in code_blocks(text):
            where = "%s:%d" % (rel, first)
            if marker is None:
                faults.append("%s: a code block without a marker (run by, output of, not run here, not a command)" % where)
                continue
            kind, _, rest = marker.partition(":")
            rest = rest.strip()
            if kind in ("not run here", "not a command"):
                if not rest:
                    faults.append("%s: %s, but no reason given" % (where, kind))
            elif kind == "output of":
                if not any(p.match(marker) for p in OUTPUTS_COMPARED):
                    faults.append("%s: %r is no output the document checks compare" % (where, marker))
            elif kind == "run by":
                files = rest.split()
                texts = []
                for name in files:
                    path = os.path.join(root, name)
                    if not os.path.isfile(path):
                        faults.append("%s: run by %s, which does not exist" % (where, name))
                        continue
                    with open(path, encoding="utf-8", errors="replace") as f:
                        texts.append(f.read())
                for command in commands(body):
                    program, argument = program_of(command)
                    if program is None:
                        continue
                    if not any(program in t for t in texts):
                        faults.append("%s: %s runs no %s (%s)" % (where, " ".join(files), program, command))
                    elif program == "kr52t7q-fw" and argument and not any(
                            re.search(r"kr52t7q-fw\S*\"?\s.*\b%s\b|CLI\w*EXE\"?\s+%s\b" % (re.escape(argument), re.escape(argument)), t)
                            for t in texts):
                        faults.append("%s: %s runs no kr52t7q-fw %s" % (where, " ".join(files), argument))
            else:
                faults.append("%s: unknown marker %r" % (where, marker))
    for text in faults:
        print(text)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
