#!/usr/bin/env python3
"""The facts the documents share with the program, each compared with its one
source, so that a change in one place without the others fails here.

usage: check_facts.py ROOT exit-codes PROGRAM
       check_facts.py ROOT messages MESSAGE_TABLE PROGRAM
       check_facts.py ROOT endpoint PROGRAM
       check_facts.py ROOT role
       check_facts.py ROOT json-examples E2E_JSON_CASE_DIR

exit-codes   the exit-code tables (command-line page, manual page) and the usage
             lines (command-line page, manual page's SYNOPSIS) against the built
             program's --help; its --json exit_meaning against --help; the role
             names every code.
messages     the Windows page's message table and the manual page's MESSAGES
             against the update's message table (id and words); the command
             line's own message ids on the JSON page are the program's.
endpoint     the Windows deployment page and install.cmd's header against
             install.cmd and the program's exit codes.
role         the role's README tables against its vars, defaults and the
             playbook's summary.
json-examples the JSON page's documents against the ones the end-to-end case
             "json" kept (device paths aside)."""
import json
import os
import re
import sys

from docs_lib import code_blocks, run

FAULTS = []


def fault(text):
    FAULTS.append(text)


def read(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8") as f:
        return f.read()


def section(text, heading_pattern, stop_pattern=r"^#"):
    """The lines after the first heading matching heading_pattern, up to the next
    heading matching stop_pattern."""
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if re.match(heading_pattern, line):
            out = []
            for rest in lines[i + 1:]:
                if re.match(stop_pattern, rest):
                    break
                out.append(rest)
            return out
    fault("no section %r" % heading_pattern)
    return []


def markdown_table(lines):
    """The rows of the first Markdown table in lines, cells stripped, header and
    rule left out. A cell's \\| is a |."""
    rows = []
    started = False
    for line in lines:
        if line.startswith("|"):
            cells = [c.strip().replace("\\|", "|") for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
            if not started:
                started = True  # the header
                continue
            if all(re.fullmatch(r":?-+:?", c) for c in cells):
                continue
            rows.append(cells)
        elif started:
            break
    return rows


def differing(mine, theirs):
    """The rows of two tables that differ, side by side, for a readable fault."""
    out = []
    for k in range(max(len(mine), len(theirs))):
        a = mine[k] if k < len(mine) else None
        b = theirs[k] if k < len(theirs) else None
        if a != b:
            out.append("    here %r\n    is   %r" % (a, b))
    return "\n".join(out)


def expand(code):
    """The codes a row names: "11-17" is 11 to 17."""
    a, _, b = code.replace("\u2013", "-").partition("-")
    return list(range(int(a), int(b or a) + 1))


# --- the program's --help --------------------------------------------------------

def help_parts(program):
    out, rc, err = run([program, "--help"])
    if rc != 0:
        fault("%s --help ended with %d: %s" % (program, rc, err))
    lines = out.split("\n")
    usage = []
    for line in lines:
        if line.startswith("Usage: "):
            usage.append(line[len("Usage: "):].strip())
        elif usage and line.strip() and line.startswith(" "):
            usage.append(line.strip())
        elif usage and not line.strip():
            break
    table = []
    inside = False
    for line in lines:
        if line.strip() == "Exit codes:":
            inside = True
            continue
        if not inside or not line.strip():
            continue
        m = re.match(r"^\s+(\d+(?:-\d+)?)\s{2,}(\S.*)$", line)
        if m:
            table.append([m.group(1), m.group(2).strip()])
        elif table:
            table[-1][1] += " " + line.strip()  # a meaning that goes on on the next line
    if not usage or not table:
        fault("%s --help shows no usage lines or no exit codes" % program)
    return usage, [tuple(r) for r in table]


def check_exit_codes(root, program):
    usage, table = help_parts(program)

    page = read(root, "docs/command-line.md")
    rows = markdown_table(section(page, r"^## Exit codes", r"^## "))
    documented = [(r[0].replace("\u2013", "-"), r[1]) for r in rows]
    if documented != table:
        fault("docs/command-line.md, Exit codes: the code and meaning columns differ from --help's table:\n%s"
              % differing(documented, table))

    manual = read(root, "docs/man/kr52t7q-fw.1.scd")
    status = section(manual, r"^# EXIT STATUS")
    manual_rows = []
    for line in status:
        m = re.match(r"^\|\s+(\S+)\s*$", line)
        if m:
            manual_rows.append([m.group(1), None])
        m = re.match(r"^:\s+(.*)$", line)
        if m and manual_rows and manual_rows[-1][1] is None:
            manual_rows[-1][1] = m.group(1).strip()
    if [tuple(r) for r in manual_rows] != table:
        fault("kr52t7q-fw.1.scd, EXIT STATUS: its table differs from --help's:\n%s"
              % differing([tuple(r) for r in manual_rows], table))

    # The usage lines: the command-line page's block shown as --help's, and the SYNOPSIS.
    shown = None
    for _first, _end, marker, body in code_blocks(page):
        if marker and marker.startswith("output of: kr52t7q-fw --help"):
            shown = [line.strip() for line in body if line.strip()]
    if shown != usage:
        fault("docs/command-line.md: the usage lines differ from --help's:\n  page:   %r\n  --help: %r"
              % (shown, usage))
    synopsis = []
    for line in section(manual, r"^# SYNOPSIS"):
        if line.strip():
            synopsis.append(re.sub(r"[*_]", "", line).strip())
    if synopsis != usage:
        fault("kr52t7q-fw.1.scd, SYNOPSIS differs from --help's usage:\n  manual: %r\n  --help: %r"
              % (synopsis, usage))

    # --json's exit_meaning is the same words, for the codes reached without a drive.
    meanings = {code: meaning for key, meaning in table for code in expand(key)}
    for argv in (["--no-such-option"], ["check", "/nonexistent-device"], ["check", "/dev/null"],
                 ["check", "--log", "/proc/nonexistent/log"]):
        out, rc, _err = run([program] + argv + ["--json"])
        try:
            doc = json.loads(out)
        except ValueError:
            fault("%s %s --json wrote no JSON document" % (program, " ".join(argv)))
            continue
        if doc.get("exit_code") != rc:
            fault("%s: exit_code %r, but it ended with %d" % (argv, doc.get("exit_code"), rc))
        if doc.get("exit_meaning") != meanings.get(rc):
            fault("%s --json: exit_meaning %r, --help says %r for %d"
                  % (" ".join(argv), doc.get("exit_meaning"), meanings.get(rc), rc))

    # The role says something of its own for every code the program has.
    import yaml
    with open(os.path.join(root, "deploy/ansible/roles/kr52t7q_fw/vars/main.yml"), encoding="utf-8") as f:
        role = yaml.safe_load(f)["kr52t7q_fw_exit_codes"]
    missing = sorted(set(meanings) - set(role))
    if missing:
        fault("the role's kr52t7q_fw_exit_codes names no meaning for %s" % missing)


# --- the messages -----------------------------------------------------------------

def message_table(path):
    """(name, text) of each entry of the update's message table."""
    with open(path, encoding="utf-8") as f:
        source = f.read()
    body = source[source.index("kMessages[] = {"):]
    body = body[:body.index("};")]
    body = re.sub(r'"\s*\n\s*"', "", body)  # strings continued on the next line
    entries = re.findall(r'\{\s*kMessage\w+,\s*"((?:[^"\\]|\\.)*)",\s*"((?:[^"\\]|\\.)*)"', body)
    if not entries:
        fault("%s: no message table found" % path)
    return [(name, text.replace('\\"', '"')) for name, text in entries]


def check_messages(root, table_path, program):
    messages = message_table(table_path)

    page = read(root, "docs/windows.md")
    rows = markdown_table(section(page, r"^## Every message the dialog can show", r"^## "))
    documented = []
    for row in rows:
        text = row[0]
        if not (text.startswith('"') and text.endswith('"')):
            fault('docs/windows.md: the message %r is not written in quotes' % text)
        documented.append((row[1].strip("`"), text.strip('"')))
    if sorted(documented) != sorted(messages):
        fault("docs/windows.md, Every message: the table differs from the program's messages:\n"
              "  only on the page:    %r\n  only in the program: %r"
              % (sorted(set(documented) - set(messages)), sorted(set(messages) - set(documented))))
    for name in set(n for n, _ in documented):
        if [n for n, _ in documented].count(name) > 1:
            fault("docs/windows.md: %s is in the message table twice" % name)

    manual = " ".join(" ".join(section(read(root, "docs/man/kr52t7q-fw.1.scd"), r"^# MESSAGES")).split())
    for _name, text in messages:
        if "*%s*" % text not in manual:
            fault('kr52t7q-fw.1.scd, MESSAGES: no entry "*%s*"' % text)

    # The command line's own ids, listed on the JSON page, are ones the program writes.
    with open(program, "rb") as f:
        binary = f.read()
    json_page = read(root, "docs/json-output.md")
    listed = json_page[json_page.index("<!-- the command line's own message ids -->"):]
    listed = listed[:listed.index("- `drives`")]
    ids = re.findall(r"`([a-z][a-z-]+)`", listed)
    if not ids:
        fault("docs/json-output.md lists no message ids of the command line")
    for name in ids:
        if b"\0" + name.encode() + b"\0" not in binary:
            fault("docs/json-output.md: the message id %r is not one the program has" % name)
        if name in dict(messages):
            fault("docs/json-output.md: %r is an update message: it belongs in the message table" % name)


# --- the Ansible role -----------------------------------------------------------------

def check_role(root):
    import yaml
    base = "deploy/ansible"
    page = read(root, base + "/README.md")

    with open(os.path.join(root, base, "roles/kr52t7q_fw/vars/main.yml"), encoding="utf-8") as f:
        codes = yaml.safe_load(f)["kr52t7q_fw_exit_codes"]
    rows = markdown_table(section(page, r"^Where a host fails, the role says", r"^## "))
    documented = {int(r[0]): r[1] for r in rows}
    if documented != codes:
        fault("deploy/ansible/README.md: the role's words for the exit codes differ from vars/main.yml:\n"
              "  differ: %r" % sorted(set(documented.items()) ^ set(codes.items())))

    with open(os.path.join(root, base, "roles/kr52t7q_fw/defaults/main.yml"), encoding="utf-8") as f:
        defaults = yaml.safe_load(f)
    rows = markdown_table(section(page, r"^## Settings", r"^## "))
    settings = [r[0].strip("`") for r in rows]
    with open(os.path.join(root, base, "kr52t7q-fw.yml"), encoding="utf-8") as f:
        playbook_text = f.read()
    play_settings = set(re.findall(r"\b(kr52t7q_fw_[a-z_]+)\s*\|\s*default\(", playbook_text))
    for name in defaults:
        if name not in settings:
            fault("deploy/ansible/README.md, Settings: %s (defaults/main.yml) is not in the table" % name)
    for name in settings:
        if name not in defaults:
            fault("deploy/ansible/README.md, Settings: %s is no setting of defaults/main.yml" % name)
    for row in rows:
        name, default = row[0].strip("`"), row[1]
        value = defaults.get(name)
        if isinstance(value, str) and "playbook_dir" in value:
            continue  # "beside the playbook": said in words
        shown = json.dumps(value) if not isinstance(value, str) else value
        if value == "" or value == {}:
            shown = {"": "empty", "{}": "{}"}.get(json.dumps(value).strip('"'), shown)
        if isinstance(value, bool):
            shown = "true" if value else "false"
        if not default.startswith("`%s`" % shown) and not (value == "" and default.startswith("empty")):
            fault("deploy/ansible/README.md, Settings: %s's default is %r, the table says %r" % (name, value, default))
    for name in play_settings:
        if name not in page:
            fault("deploy/ansible/README.md: the play setting %s is not described" % name)

    playbook = yaml.safe_load(playbook_text)
    states = None
    for play in playbook:
        for task in play.get("tasks", []) or []:
            if "kr52t7q_fw_summary_states" in (task.get("vars") or {}):
                states = task["vars"]["kr52t7q_fw_summary_states"]
    if not states:
        fault("kr52t7q-fw.yml: no kr52t7q_fw_summary_states")
        return
    rows = markdown_table(section(page, r"^## What each result means", r"^## "))
    documented = [(None if r[0] == "(none)" else r[0].strip("`"), r[1]) for r in rows]
    if documented != [tuple(s) for s in states]:
        fault("deploy/ansible/README.md, What each result means: the results and summary lines differ "
              "from the playbook's:\n  page:     %r\n  playbook: %r" % (documented, [tuple(s) for s in states]))


# --- the endpoint install command --------------------------------------------------------

def check_endpoint(root, program):
    """The Windows deployment page against install.cmd: the logs kept, and the
    codes its header names are the program's (73 also its own)."""
    script = read(root, "deploy/windows/install.cmd")
    page = read(root, "docs/windows-deployment.md")
    keep = re.search(r'^set "KEEP_LOGS=(\d+)"', script, re.M)
    said = re.search(r"The newest (\d+) runs' logs", page)
    if not keep or not said or keep.group(1) != said.group(1):
        fault("docs/windows-deployment.md: the logs install.cmd keeps (KEEP_LOGS=%s) are not the newest %s the page says"
              % (keep and keep.group(1), said and said.group(1)))
    header = " ".join(line[4:] for line in script.split("\n") if line.startswith("rem "))
    header = header[header.index("Ends with kr52t7q-fw's exit code:"):]
    header = header[:header.index('"#7."')]
    named = set()
    for a, b in re.findall(r"\b(\d+)(?: to (\d+))?\b", header):
        named.update(range(int(a), int(b or a) + 1))
    _usage, table = help_parts(program)
    codes = {code for key, _ in table for code in expand(key)}
    if not named or named - codes:
        fault("install.cmd's header names exit codes the program does not have: %s" % sorted(named - codes))


# --- the JSON page's examples --------------------------------------------------------------

def check_json_examples(root, case_dir):
    page = read(root, "docs/json-output.md")
    examples = {}
    for _first, _end, marker, body in code_blocks(page):
        m = re.match(r"^output of: .*\(the end-to-end case json: (\S+)\)$", marker or "")
        if m:
            examples[m.group(1)] = "\n".join(body)
    if not examples:
        fault("docs/json-output.md shows no document marked as an end-to-end case's output")
    case_dir = os.path.abspath(case_dir)
    devices = {os.path.join(case_dir, "target.dev"): "/dev/sr0", os.path.join(case_dir, "ordinary.dev"): "/dev/sr1"}
    for name, shown in sorted(examples.items()):
        kept = os.path.join(case_dir, name)
        if not os.path.exists(kept):
            print("%s: not there; run the end-to-end case json first" % kept)
            return 77
        with open(kept, encoding="utf-8") as f:
            text = f.read()
        for path, device in devices.items():
            text = text.replace(json.dumps(path)[1:-1], device)
        if text.strip() != json.dumps(json.loads(shown), ensure_ascii=True, separators=(",", ":")):
            fault("docs/json-output.md: the document of %s differs from the program's:\n  page:    %s\n  program: %s"
                  % (name, json.dumps(json.loads(shown), separators=(",", ":")), text.strip()))
    return 0


def main():
    root, what = os.path.abspath(sys.argv[1]), sys.argv[2]
    status = 0
    if what == "exit-codes":
        check_exit_codes(root, sys.argv[3])
    elif what == "messages":
        check_messages(root, sys.argv[3], sys.argv[4])
    elif what == "endpoint":
        check_endpoint(root, sys.argv[3])
    elif what == "role":
        check_role(root)
    elif what == "json-examples":
        status = check_json_examples(root, sys.argv[3])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for text in FAULTS:
        print(text)
    return 1 if FAULTS else status


if __name__ == "__main__":
    sys.exit(main())
