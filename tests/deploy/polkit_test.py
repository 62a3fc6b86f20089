#!/usr/bin/env python3
"""The polkit action of pkexec /usr/bin/kr52t7q-fw (deploy/polkit/): valid against
polkit's own DTD (xmllint --dtdvalid), one action whose id is VORN's reverse-DNS
name and the file's name, for the program the packages install, asking an
administrator of the active session only (auth_admin_keep) and refusing or asking
an administrator elsewhere, with a message that says the drive's firmware is
replaced. Each rule is also shown refusing a copy with one thing wrong.

usage: polkit_test.py POLICY_FILE DTD"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ACTION_ID = "com.vorn.kr52t7q-fw.update"
PROGRAM = "/usr/bin/kr52t7q-fw"
# polkit's answers (the DTD names them in a comment only: it checks no value).
ANSWERS = {"no", "auth_self", "auth_admin", "auth_self_keep", "auth_admin_keep", "yes"}
# Who is not at the computer is never let through without an administrator.
ELSEWHERE = {"no", "auth_admin"}
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def problems(path, dtd):
    """What is wrong with the action file at PATH, as a list of reasons."""
    found = []
    valid = subprocess.run(["xmllint", "--nonet", "--noout", "--dtdvalid", dtd, path],
                           capture_output=True, text=True)
    if valid.returncode != 0:
        return ["not valid against polkit's DTD: " + valid.stderr.strip()]
    root = ET.parse(path).getroot()
    actions = root.findall("action")
    if len(actions) != 1:
        return ["%d actions, expected one" % len(actions)]
    action = actions[0]
    if action.get("id") != ACTION_ID:
        found.append("the action id is %r, expected %r" % (action.get("id"), ACTION_ID))
    annotations = {a.get("key"): (a.text or "").strip() for a in action.findall("annotate")}
    if annotations.get("org.freedesktop.policykit.exec.path") != PROGRAM:
        found.append("the program is %r, expected %r"
                     % (annotations.get("org.freedesktop.policykit.exec.path"), PROGRAM))
    if annotations.get("org.freedesktop.policykit.exec.allow_gui") not in (None, "false"):
        found.append("the console program is given the caller's display")
    defaults = {d.tag: (d.text or "").strip() for d in action.find("defaults")}
    for who in ("allow_any", "allow_inactive", "allow_active"):
        if who not in defaults:
            found.append("no %s: polkit's default would apply" % who)
        elif defaults[who] not in ANSWERS:
            found.append("%s is %r, not an answer polkit knows" % (who, defaults[who]))
    if defaults.get("allow_active") != "auth_admin_keep":
        found.append("allow_active is %r, expected auth_admin_keep" % defaults.get("allow_active"))
    for who in ("allow_any", "allow_inactive"):
        if who in defaults and defaults[who] not in ELSEWHERE:
            found.append("%s is %r: only no or auth_admin" % (who, defaults[who]))
    untranslated = [m for m in action.findall("message") if m.get(XML_LANG) is None]
    messages = [(m.text or "") for m in untranslated]
    if not messages or not all(w in messages[0].lower() for w in ("firmware", "replace", "drive")):
        found.append("the message does not say that the drive's firmware is replaced")
    return found


def main():
    policy, dtd = sys.argv[1], sys.argv[2]
    failed = problems(policy, dtd)
    # polkit reads every file of its folder; the name tells an administrator whose it is.
    if os.path.basename(policy) != ACTION_ID + ".policy":
        failed.append("the file is not named after its action")
    for reason in failed:
        print("polkit_test: %s: %s" % (policy, reason), file=sys.stderr)
    text = open(policy, encoding="utf-8").read()
    # One thing wrong at a time: each must be refused.
    wrong = [
        ("an element polkit does not know", "<defaults>", "<defaults><allow_all>no</allow_all>"),
        ("another action id", 'id="com.vorn.kr52t7q-fw.update"', 'id="com.vorn.kr52t7q-fw"'),
        ("another program", ">/usr/bin/kr52t7q-fw<", ">/usr/local/bin/kr52t7q-fw<"),
        ("no password", "<allow_active>auth_admin_keep<", "<allow_active>yes<"),
        ("the user's own password", "<allow_active>auth_admin_keep<", "<allow_active>auth_self_keep<"),
        ("ssh users let through", "<allow_any>no<", "<allow_any>auth_self<"),
        ("a misspelt answer", "<allow_inactive>no<", "<allow_inactive>none<"),
        ("a message about something else", "replace the firmware of the optical drive", "run a program"),
    ]
    with tempfile.TemporaryDirectory() as folder:
        for what, old, new in wrong:
            if old not in text:
                failed.append(what)
                print("polkit_test: the file no longer holds %r to change for %s" % (old, what),
                      file=sys.stderr)
                continue
            case = os.path.join(folder, ACTION_ID + ".policy")
            with open(case, "w", encoding="utf-8") as out:
                out.write(text.replace(old, new, 1))
            if not problems(case, dtd):
                failed.append(what)
                print("polkit_test: a file with %s passed" % what, file=sys.stderr)
    if failed:
        sys.exit(1)
    print("%s: %s for %s, valid" % (policy, ACTION_ID, PROGRAM))


if __name__ == "__main__":
    main()
