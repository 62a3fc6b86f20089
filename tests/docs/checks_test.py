#!/usr/bin/env python3
"""Each document check passes on a copy of the documents as they are and fails
when one fact changes in one place alone: an exit code's meaning in the program's
--help, a message's words in the update's table, a row of a document's table, a
link, a code block's marker.

usage: checks_test.py ROOT PROGRAM"""
import contextlib
import importlib
import io
import os
import shlex
import shutil
import stat
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# What a check reads and these cases edit is copied; the files the code blocks'
# markers name are linked (the checks never walk into a linked folder).
COPIED = ["README.md", "CHANGELOG.md", "docs", "deploy", "messages/messages.cpp"]
LINKED = [".ci", "scripts", "tests"]
FAILED = []


def copy_tree(root, into):
    for rel in COPIED:
        src, dst = os.path.join(root, rel), os.path.join(into, rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if os.path.isdir(src):
            shutil.copytree(src, dst)
        else:
            shutil.copy(src, dst)
    for rel in LINKED:
        os.symlink(os.path.join(root, rel), os.path.join(into, rel))


def edit(path, old, new):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        raise SystemExit("%s: %r not found: the test needs updating" % (path, old))
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, 1))


def check(script, *args):
    """Runs a check's main() here, as its command line would, with its output kept."""
    module = importlib.import_module(script[:-3])
    if hasattr(module, "FAULTS"):
        del module.FAULTS[:]
    out = io.StringIO()
    argv = sys.argv
    sys.argv = [script] + list(args)
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
            rc = module.main()
    finally:
        sys.argv = argv
    return rc, out.getvalue()


def expect(name, passes, script, *args, says=None):
    rc, out = check(script, *args)
    if passes and rc != 0:
        FAILED.append("%s: expected to pass, ended %d:\n%s" % (name, rc, out))
    if not passes and (rc == 0 or (says and says not in out)):
        FAILED.append("%s: expected to fail%s, ended %d:\n%s" % (name, " saying %r" % says if says else "", rc, out))


def wrapped_program(folder, program, old, new):
    """A program that answers as PROGRAM does, with one text of its output changed:
    the program's --help table edited alone."""
    path = os.path.join(folder, "kr52t7q-fw")
    with open(path, "w") as f:
        f.write("#!/bin/bash\nset -o pipefail\n%s \"$@\" | sed %s\n"
                % (shlex.quote(program), shlex.quote("s/%s/%s/" % (old, new))))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def main():
    root, program = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as tmp:
        def fresh(name):
            into = os.path.join(tmp, name)
            copy_tree(root, into)
            return into

        base = fresh("as-is")
        expect("links as they are", True, "check_links.py", base)
        expect("commands as they are", True, "check_commands.py", base)
        expect("exit codes as they are", True, "check_facts.py", base, "exit-codes", program)
        expect("messages as they are", True, "check_facts.py", base, "messages",
               os.path.join(base, "messages/messages.cpp"), program)
        expect("role as it is", True, "check_facts.py", base, "role")
        expect("endpoint as it is", True, "check_facts.py", base, "endpoint", program)

        # One exit code's meaning changed in the program alone.
        changed = wrapped_program(tmp, program, "no target drive: nothing to do here",
                                  "no target drive: nothing to do")
        expect("a meaning changed in --help alone", False, "check_facts.py", base, "exit-codes", changed,
               says="command-line.md, Exit codes")
        # ... or in the command-line page's table alone, or in the manual page alone.
        d = fresh("page-meaning")
        edit(os.path.join(d, "docs/command-line.md"), "| 4 | another firmware family: needs no change |",
             "| 4 | another firmware family: no change needed |")
        expect("a meaning changed on the page alone", False, "check_facts.py", d, "exit-codes", program)
        d = fresh("manual-meaning")
        edit(os.path.join(d, "docs/man/kr52t7q-fw.1.scd"), ":  check: the drive needs the update",
             ":  check: the drive needs an update")
        expect("a meaning changed in the manual page alone", False, "check_facts.py", d, "exit-codes", program,
               says="EXIT STATUS")
        d = fresh("manual-synopsis")
        edit(os.path.join(d, "docs/man/kr52t7q-fw.1.scd"), "[*--yes*]", "[*-y*]")
        expect("a synopsis changed alone", False, "check_facts.py", d, "exit-codes", program, says="SYNOPSIS")
        d = fresh("role-code")
        edit(os.path.join(d, "deploy/ansible/roles/kr52t7q_fw/vars/main.yml"), "  6: ", "  7: ")
        expect("a code the role does not name", False, "check_facts.py", d, "exit-codes", program,
               says="names no meaning for [6]")

        # One message's words changed in the update's table alone, or on the page alone.
        d = fresh("message-text")
        edit(os.path.join(d, "messages/messages.cpp"), '"Wrong FW file Size"', '"Wrong FW file size"')
        expect("a message changed in its table alone", False, "check_facts.py", d, "messages",
               os.path.join(d, "messages/messages.cpp"), program, says="docs/windows.md")
        d = fresh("message-page")
        edit(os.path.join(d, "docs/windows.md"), '| "Updating Failure #2." | `failure-tray-open`',
             '| "Updating Failure #2." | `failure-tray`')
        expect("a message id changed on the page alone", False, "check_facts.py", d, "messages",
               os.path.join(d, "messages/messages.cpp"), program)
        d = fresh("message-id-json")
        edit(os.path.join(d, "docs/json-output.md"), "`no-terminal`", "`no-tty`")
        expect("a command-line id the program lacks", False, "check_facts.py", d, "messages",
               os.path.join(d, "messages/messages.cpp"), program, says="no-tty")

        # The role's README against its files.
        d = fresh("role-setting")
        edit(os.path.join(d, "deploy/ansible/roles/kr52t7q_fw/defaults/main.yml"), "kr52t7q_fw_retries: 3",
             "kr52t7q_fw_retries: 5")
        expect("a default changed alone", False, "check_facts.py", d, "role", says="kr52t7q_fw_retries")
        d = fresh("role-words")
        edit(os.path.join(d, "deploy/ansible/roles/kr52t7q_fw/vars/main.yml"), "the drive needs the update\"",
             "the drive needs an update\"")
        expect("the role's words changed alone", False, "check_facts.py", d, "role")
        d = fresh("role-summary")
        edit(os.path.join(d, "deploy/ansible/kr52t7q-fw.yml"), '[current, "current firmware"]',
             '[current, "firmware current"]')
        expect("a summary line changed alone", False, "check_facts.py", d, "role", says="What each result means")

        # install.cmd against its page and the program.
        d = fresh("endpoint-keep")
        edit(os.path.join(d, "deploy/windows/install.cmd"), 'set "KEEP_LOGS=30"', 'set "KEEP_LOGS=20"')
        expect("the logs kept changed in install.cmd alone", False, "check_facts.py", d, "endpoint", program,
               says="KEEP_LOGS=20")
        d = fresh("endpoint-codes")
        edit(os.path.join(d, "deploy/windows/install.cmd"), "77 no right to the drive", "78 no right to the drive")
        expect("a code in install.cmd's header the program lacks", False, "check_facts.py", d, "endpoint", program,
               says="[78]")

        # Links and anchors.
        d = fresh("links")
        edit(os.path.join(d, "README.md"), "(docs/windows.md)", "(docs/window.md)")
        expect("a missing file", False, "check_links.py", d, says="docs/window.md: no such file")
        d = fresh("anchor")
        edit(os.path.join(d, "README.md"), "(docs/windows.md#the-steps)", "(docs/windows.md#steps)")
        expect("a missing anchor", False, "check_links.py", d, says="no heading #steps")
        d = fresh("link-in-code")
        with open(os.path.join(d, "docs/extra.md"), "w") as f:
            f.write("# Extra\n\n    [not a link](nowhere.md)\n\n`[nor this](nowhere.md)` ends it.\n")
        expect("links in code are no links", True, "check_links.py", d)
        d = fresh("cut-short")
        with open(os.path.join(d, "docs/extra.md"), "w") as f:
            f.write("# Extra\n\nA page that ends in the middle of\n")
        expect("a page cut short", False, "check_links.py", d, says="docs/extra.md: ends in the middle")

        # Code block markers.
        d = fresh("marker-missing")
        with open(os.path.join(d, "docs/extra.md"), "w") as f:
            f.write("# Extra\n\n    kr52t7q-fw list\n")
        expect("a block without a marker", False, "check_commands.py", d, says="without a marker")
        d = fresh("marker-wrong-file")
        with open(os.path.join(d, "docs/extra.md"), "w") as f:
            f.write("# Extra\n\n<!-- run by: .ci/run -->\n\n    zypper install kr52t7q-fw\n")
        expect("a command its file does not run", False, "check_commands.py", d, says="runs no zypper")
        d = fresh("marker-subcommand")
        with open(os.path.join(d, "docs/extra.md"), "w") as f:
            f.write("# Extra\n\n<!-- run by: tests/deploy/package_test.sh -->\n\n    kr52t7q-fw frobnicate\n")
        expect("a kr52t7q-fw command its file does not run", False, "check_commands.py", d,
               says="runs no kr52t7q-fw frobnicate")

    for text in FAILED:
        print(text)
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
